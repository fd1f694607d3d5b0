// The real executable with an ffmpeg whose version query does not end until the test says
// so: the server listens meanwhile, and a request that needs ffmpeg waits for the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "server/router/fixture.hpp"

using namespace httptest;

TEST(StartupProbes, TheServerListensBeforeTheyEnd) {
  testsupport::TempDir bin;
  const std::string release = bin.join("release");
  const std::string real = testsupport::run({"/bin/sh", "-c", "command -v ffmpeg"}).out;
  ASSERT_FALSE(real.empty());
  // Only the version query waits (at most about 20 s); every other use is the real program.
  const std::string script = bin.write(
      "ffmpeg", "#!/bin/sh\nif [ \"$1\" = -version ]; then\n  i=0\n  while [ ! -e " + release +
                    " ]; do i=$((i + 1)); [ $i -gt 2000 ] && exit 1; /bin/sleep 0.01; done\nfi\nexec " +
                    real.substr(0, real.find('\n')) + " \"$@\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  testsupport::ServerOptions opts;
  opts.env["PATH"] = bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  testsupport::ServerProcess server(opts);  // serving, or it throws
  EXPECT_FALSE(testsupport::exists(release));
  const std::string admin = login(server.port(), "admin", server.password());
  ASSERT_FALSE(admin.empty());

  HttpResponse answer;
  std::thread asker([&] {
    answer = testsupport::http_request(server.port(), "GET", "/api/option/encodingsettings",
                                       {{"Cookie", "auth=" + admin}}, {}, 30'000);
  });
  bin.write("release", "");
  asker.join();
  ASSERT_EQ(answer.status, 200);
  // ffmpeg answered: its lists are there (null only when ffmpeg is not usable).
  EXPECT_TRUE(answer.body.starts_with("{\"success\":true")) << answer.body;
  EXPECT_EQ(answer.body.find("\"hwaccels\":null"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("\"videoEncodecs\":null"), std::string::npos) << answer.body;
}

// The image library and everything it loads come into the process with the first cover, not
// at start: an idle server does not map them.
// The AddressSanitizer builds link libvips (its leak scan faults on a library loaded later).
#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_LIBRARY_LINKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGE_LIBRARY_LINKED 1
#endif
#endif

TEST(StartupMemory, TheImageLibraryWaitsForTheFirstCover) {
#ifdef IMAGE_LIBRARY_LINKED
  GTEST_SKIP() << "this build links the image library";
#endif
  testsupport::ServerProcess server;
  const std::string admin = login(server.port(), "admin", server.password());
  ASSERT_FALSE(admin.empty());
  ASSERT_EQ(call(server.port(), "GET", "/api/user", admin).status, 200);
  const std::string maps = testsupport::read_file("/proc/" + std::to_string(server.pid()) + "/maps");
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos);  // the reference: a library in use
  EXPECT_EQ(maps.find("libvips"), std::string::npos);
  EXPECT_EQ(maps.find("libglib"), std::string::npos);
}
