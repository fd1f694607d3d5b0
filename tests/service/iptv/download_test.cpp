// Imports end to end: playlists served by a loopback server and read as files, written
// as channel files; every failure keeps the old channel file as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <thread>

#include "fake_tmdb/fake_tmdb.hpp"
#include "lib/curl/curl.hpp"
#include "service/iptv/iptv.hpp"
#include "support/http_client.hpp"
#include "support/support.hpp"

namespace iptv = service::iptv;
using testsupport::FakeAnswer;
using testsupport::FakeTmdb;
using testsupport::TempDir;

namespace {

// Runs libcurl's global setup once, when the test program starts. SetUp asserts the result, so if
// it failed every test stops at once instead of reporting misleading transport errors.
const bool curl_ready = [] { return lib::curl::global_init().has_value(); }();

// Each playlist fixture X.m3u sits next to X.json, the exact channel file it must turn into.
const std::string kFixtures = testsupport::source_dir() + "/tests/fixtures/iptv/";
std::string fixture(const std::string& name) { return testsupport::read_file(kFixtures + name); }

// SetUp writes this into the channel file before every test. A failed import is proven harmless
// when the file still equals it afterwards.
const std::string kOld = R"([{"name":"old"}])";

// Small limits: a stall ends after a second, a playlist may have 1 MiB.
iptv::Limits small_limits() {
  // The 1-second low-speed time appears verbatim in the stall message below ("the last 1
  // seconds"). 1 << 20 = 1048576 bytes is the cap that error texts call "1 MiB".
  iptv::Limits l;
  l.low_speed_time = std::chrono::seconds(1);
  l.max_bytes = size_t{1} << 20;
  return l;
}

// The names in a folder, for the left-over temporary files.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  // An unopenable folder gives an empty list. readdir order is unspecified, so callers compare
  // only against single-name lists.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// Every test gets a fresh temporary folder and fake server. out_ is the path of iptvs/7.json,
// already holding kOld.
class IptvDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(curl_ready);
    out_ = dir_.write("iptvs/7.json", kOld);
  }
  // Served paths are appended to the fake server's base address, giving loopback URLs the server
  // answers.
  std::string url(const std::string& path) const { return server_.image_base() + path; }
  // Imports source; "" on success, else the error text.
  std::string import(const std::string& source, const iptv::Limits& limits = small_limits()) {
    // The result is flattened to a string so expectations compare plain error texts; an empty
    // string means Download succeeded.
    auto st = iptv::Download(source, out_, limits);
    return st ? "" : st.error().msg;
  }
  std::string written() const { return testsupport::read_file(out_); }

  TempDir dir_;
  FakeTmdb server_;
  std::string out_;
};

TEST_F(IptvDownload, ServedPlaylistsBecomeTheirChannelFiles) {
  // All four imports overwrite the same channel file. The folder check after the loop shows none
  // of the writes left a temporary behind.
  for (const char* name : {"base_flush", "kodi", "pipe", "vlcopt"}) {
    server_.on(std::string("/") + name + ".m3u", testsupport::typed_answer(200, "audio/x-mpegurl", fixture(std::string(name) + ".m3u")));
    EXPECT_EQ(import(url(std::string("/") + name + ".m3u")), "") << name;
    EXPECT_EQ(written(), fixture(std::string(name) + ".json")) << name;
  }
  EXPECT_TRUE(names_in(dir_.join("iptvs")) == std::vector<std::string>{"7.json"});
}

TEST_F(IptvDownload, TheBodyCountsWhateverTheStatus) {
  // An error page is no playlist: the old channel file stays.
  server_.on("/html", testsupport::typed_answer(404, "text/html", "<html><body>Not Found</body></html>"));
  // The 404 body is still parsed; it fails the playlist header check, so the error is the parser's
  // header error, not an HTTP status error.
  EXPECT_EQ(import(url("/html")), iptv::kHeaderError);
  EXPECT_EQ(written(), kOld);
  // An empty body is an empty playlist.
  server_.on("/empty", testsupport::status_answer(404));
  // A 404 with no body parses as an empty playlist, so "[]" replaces kOld despite the status.
  EXPECT_EQ(import(url("/empty")), "");
  EXPECT_EQ(written(), "[]");
  server_.on("/none", testsupport::status_answer(204));
  // The file is reset to kOld so the 204 case must write "[]" itself rather than leave the
  // previous result.
  dir_.write("iptvs/7.json", kOld);
  EXPECT_EQ(import(url("/none")), "");
  EXPECT_EQ(written(), "[]");
}

TEST_F(IptvDownload, RedirectsOnlyToHttpAndAtMostTen) {
  server_.on("/list.m3u", testsupport::status_answer(200, fixture("vlcopt.m3u")));
  server_.on("/moved", testsupport::redirect_answer(302, "/list.m3u"));
  // A relative 302 target is resolved against the server and followed to the playlist.
  EXPECT_EQ(import(url("/moved")), "");
  EXPECT_EQ(written(), fixture("vlcopt.json"));

  dir_.write("iptvs/7.json", kOld);
  // A redirect to a file: URL is refused by libcurl's protocol restriction. The error wraps curl's
  // text as Get "<url>": <curl message>.
  server_.on("/to-file", testsupport::redirect_answer(302, "file:///etc/passwd"));
  EXPECT_EQ(import(url("/to-file")), "unable to open playlist URL: Get \"" + url("/to-file") +
                                         "\": Protocol \"file\" not supported or disabled in libcurl");
  // A redirect to itself stops after 10 follows with curl's redirect-limit error.
  server_.on("/loop", testsupport::redirect_answer(302, "/loop"));
  EXPECT_EQ(import(url("/loop")),
            "unable to open playlist URL: Get \"" + url("/loop") + "\": Maximum (10) redirects followed");
  // Neither failed redirect wrote anything, so the file reset before them still holds kOld.
  EXPECT_EQ(written(), kOld);
}

TEST_F(IptvDownload, GzipBodiesAreDecoded) {
  const std::string plain = dir_.write("plain.m3u", fixture("kodi.m3u"));
  // The external gzip tool must be on PATH; its output becomes a body labelled Content-Encoding:
  // gzip.
  auto gz = testsupport::run({"gzip", "-c", plain});
  ASSERT_EQ(gz.status, 0) << gz.err;
  server_.on("/gz", testsupport::status_answer(200, gz.out).with("Content-Encoding", "gzip"));
  EXPECT_EQ(import(url("/gz")), "");
  EXPECT_EQ(written(), fixture("kodi.json"));
  // The last request must advertise gzip, showing decoding was asked for, not merely tolerated.
  const auto asked = server_.requests().back().header("Accept-Encoding");
  ASSERT_TRUE(asked.has_value());
  EXPECT_NE(asked->find("gzip"), std::string::npos);
}

TEST_F(IptvDownload, TransportFailuresKeepTheOldFile) {
  // The test relies on nothing listening on this port, so the connection is refused.
  const int closed = testsupport::free_port();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/a.m3u";
  // Only the start and end of the message are fixed, so any text curl places between them is
  // accepted.
  const std::string msg = import(refused);
  EXPECT_TRUE(msg.starts_with("unable to open playlist URL: Get \"" + refused + "\": Failed to connect to 127.0.0.1 port " +
                              std::to_string(closed)))
      << msg;
  EXPECT_TRUE(msg.ends_with("Couldn't connect to server")) << msg;

  // Headers, then nothing.
  FakeAnswer stall = testsupport::status_answer(200, std::string(1000, '#'));
  // The server sends headers and no body bytes. Nothing arrives for the 1 second allowed by
  // small_limits, so the low-speed rule ends the transfer.
  stall.stall_after = 0;
  server_.on("/stall", std::move(stall));
  EXPECT_EQ(import(url("/stall")), "unable to open playlist URL: Get \"" + url("/stall") +
                                       "\": Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds");

  // The lower-case scheme sends this to curl, which rejects the empty host as a malformed URL.
  EXPECT_EQ(import("http://"), "unable to open playlist URL: Get \"http://\": URL using bad/illegal format or missing URL");
  EXPECT_EQ(written(), kOld);
}

TEST_F(IptvDownload, AnImportHasADeadlineHoweverTheTransferMoves) {
  // Bytes that keep the low-speed rule content (it allows a minute here) but never end: the
  // deadline ends the fetch, and the old channel list stays.
  FakeAnswer stall = testsupport::status_answer(200, std::string(1000, '#'));
  stall.stall_after = 10;
  server_.on("/slow", std::move(stall));
  iptv::Limits l = small_limits();
  // Raising the low-speed window to 60 s leaves the 300 ms deadline as the only thing that can end
  // the fetch.
  l.low_speed_time = std::chrono::seconds(60);
  l.deadline = std::chrono::milliseconds(300);
  const std::string msg = import(url("/slow"), l);
  // Only the prefix is checked, because curl's message goes on to give the elapsed time, which
  // varies.
  EXPECT_TRUE(msg.starts_with("unable to open playlist URL: Get \"" + url("/slow") + "\": Operation timed out after "))
      << msg;
  EXPECT_EQ(written(), kOld);
}

TEST_F(IptvDownload, BodiesOverTheCapEndTheTransfer) {
  // 8 header bytes + 1048586 '#' = 1048594 bytes, 18 over the 1 MiB cap.
  const std::string big = "#EXTM3U\n" + std::string((size_t{1} << 20) + 10, '#');
  server_.on("/sized", testsupport::status_answer(200, big));
  FakeAnswer chunked = testsupport::status_answer(200, big);
  // The same body without a declared length must hit the same limit while it streams in.
  chunked.framing = FakeAnswer::Framing::Chunked;
  server_.on("/chunked", std::move(chunked));
  for (const char* path : {"/sized", "/chunked"}) {
    EXPECT_EQ(import(url(path)), "unable to open playlist URL: Get \"" + url(path) + "\": playlist larger than 1 MiB") << path;
  }
  EXPECT_EQ(written(), kOld);
  // Exactly the cap passes.
  server_.on("/full", testsupport::status_answer(200, big.substr(0, size_t{1} << 20)));
  EXPECT_EQ(import(url("/full")), "");
  EXPECT_EQ(written(), "[]");
  // A cap that is no whole number of MiB is named in bytes.
  iptv::Limits odd = small_limits();
  // 1000 is not a multiple of 1048576, so the cap is reported in bytes.
  odd.max_bytes = 1000;
  EXPECT_EQ(import(url("/sized"), odd), "unable to open playlist URL: Get \"" + url("/sized") + "\": playlist larger than 1000 bytes");
}

TEST_F(IptvDownload, SourcesAreFetchedOnlyWithLowerCaseHttpSchemes) {
  server_.on("/ok", testsupport::status_answer(200, "#EXTM3U\n"));
  const std::string upper = "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/ok";
  // An upper-case scheme is not taken as a URL, so the source is opened as a file path and fails
  // as a missing file.
  EXPECT_EQ(import(upper), "unable to open playlist file: open " + upper + ": no such file or directory");
  EXPECT_EQ(import("ftp://h/a"), "unable to open playlist file: open ftp://h/a: no such file or directory");
  // Zero requests proves that neither the upper-case nor the ftp source reached the server.
  EXPECT_EQ(server_.request_count(), 0u);

  // Blanks and Chinese characters go out encoded; messages quote the text as stored.
  server_.on("/a%20b.m3u", testsupport::status_answer(200, "#EXTM3U\n"));
  // The blank goes out as %20; the served path is registered in that encoded form.
  EXPECT_EQ(import(url("/a b.m3u")), "");
  server_.on("/%E9%A2%91.m3u", testsupport::status_answer(200, "#EXTM3U\n"));
  // 频 is sent as its UTF-8 bytes E9 A2 91, percent-encoded.
  EXPECT_EQ(import(url("/频.m3u")), "");
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/a%20b.m3u");
  EXPECT_EQ(seen[1].target, "/%E9%A2%91.m3u");
  server_.on("/a%20b", testsupport::status_answer(200, "#EXTM3U\n"));
  // The fragment stays local: the request target is the encoded path only.
  EXPECT_EQ(import(url("/a b#frag")), "");
  EXPECT_EQ(server_.requests().back().target, "/a%20b");
  // Port 1 makes the fetch fail, and the message quotes the source as given, unencoded.
  EXPECT_TRUE(import("http://127.0.0.1:1/频 道").starts_with("unable to open playlist URL: Get \"http://127.0.0.1:1/频 道\": "));
}

TEST_F(IptvDownload, ProxyVariablesOfTheEnvironmentAreNotUsed) {
  // A proxy there would refuse every connection; the playlist still comes straight.
  server_.on("/list.m3u", testsupport::status_answer(200, fixture("vlcopt.m3u")));
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  // The proxy variables are removed before the checks, so the rest of the process runs with the
  // environment restored.
  const std::string msg = import(url("/list.m3u"));
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(msg, "");
  EXPECT_EQ(written(), fixture("vlcopt.json"));
}

TEST_F(IptvDownload, FileSources) {
  // A relative path is read against the working folder; blanks and Chinese are no obstacle.
  const std::string named = dir_.write("my list/频道 列表.m3u", fixture("kodi.m3u"));
  EXPECT_EQ(import(named), "");
  EXPECT_EQ(written(), fixture("kodi.json"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // chdir changes the whole process's working folder; it is restored before the expectation so a
  // failure cannot leave it changed.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  const std::string relative = import("my list/频道 列表.m3u");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(relative, "");

  // Reset to kOld so the final written() check shows that none of the failing sources below
  // touched the channel file.
  dir_.write("iptvs/7.json", kOld);
  const std::string fifo = dir_.join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.mkdir("folder");
  // 9 bytes with an embedded NUL. No system call can take such a path, and the expected error is
  // "invalid argument".
  const std::string nul("/tmp/a#\0b", 9);
  struct Case {
    std::string source;
    std::string msg;
  };
  // Folders, FIFOs and devices are refused before reading. The empty source is treated as a
  // missing file.
  const Case cases[] = {
      {folder, "unable to open playlist file: open " + folder + ": not a regular file"},
      {fifo, "unable to open playlist file: open " + fifo + ": not a regular file"},
      {"/dev/zero", "unable to open playlist file: open /dev/zero: not a regular file"},
      {"/nope/nothing.m3u", "unable to open playlist file: open /nope/nothing.m3u: no such file or directory"},
      {"", "unable to open playlist file: open : no such file or directory"},
      {nul, "unable to open playlist file: open " + nul + ": invalid argument"},
      // Read although its size says 0.
      {"/proc/self/environ", std::string(iptv::kHeaderError)},
  };
  for (const auto& c : cases) EXPECT_EQ(import(c.source), c.msg) << c.source;

  // 8 + 1048576 bytes is 8 over the cap. For files the error says "read" rather than "open",
  // naming the step that failed.
  const std::string big = dir_.write("big.m3u", "#EXTM3U\n" + std::string(size_t{1} << 20, '#'));
  EXPECT_EQ(import(big), "unable to open playlist file: read " + big + ": playlist larger than 1 MiB");
  EXPECT_EQ(written(), kOld);
}

TEST_F(IptvDownload, AReaderOfTheOldFileReadsItWhole) {
  // About 200 KB, more than one 64 KiB read, so most of the old text is read only after
  // write_replace has run.
  const std::string old_text = R"([{"name":")" + std::string(200000, 'o') + R"("}])";
  dir_.write("iptvs/7.json", old_text);
  FILE* reader = std::fopen(out_.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  char first[10];
  ASSERT_EQ(std::fread(first, 1, sizeof first, reader), sizeof first);
  // The handle opened before the replacement must go on seeing the old content. This holds only if
  // the new text does not overwrite the existing file in place.
  ASSERT_EQ(iptv::write_replace(out_, "[]").has_value(), true);
  std::string rest(first, sizeof first);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, reader)) > 0) rest.append(buf, n);
  std::fclose(reader);
  EXPECT_EQ(rest, old_text);
  EXPECT_EQ(written(), "[]");
}

TEST_F(IptvDownload, AnUnwritableFolderNamesTheChannelFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  // A read-only folder makes creating the new file fail. The mode is restored before the checks so
  // the temporary folder can be removed. The error names out_, not any temporary name.
  ASSERT_EQ(::chmod(dir_.join("iptvs").c_str(), 0555), 0);
  const std::string src = dir_.write("ok.m3u", "#EXTM3U\n");
  const std::string msg = import(src);
  ASSERT_EQ(::chmod(dir_.join("iptvs").c_str(), 0755), 0);
  EXPECT_EQ(msg, "open " + out_ + ": permission denied");
  EXPECT_EQ(written(), kOld);
}

TEST_F(IptvDownload, AMissingFolderFailsTheWriteAndLeavesNothing) {
  // The missing parent folder makes the open fail, and the error names the target path.
  auto st = iptv::write_replace(dir_.join("gone/7.json"), "[]");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().msg, "open " + dir_.join("gone/7.json") + ": no such file or directory");
}

TEST_F(IptvDownload, AFailedWriteIsReportedAndKeepsTheOldFile) {
  // A file size limit makes the write itself fail (EFBIG instead of the signal).
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // SIGXFSZ is ignored so that writing past the 8-byte size limit returns EFBIG instead of killing
  // the test process.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = iptv::write_replace(out_, std::string(100, 'x'));
  // The limit and handler are restored before any ASSERT can return early and leave the process
  // limited.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().msg, "write " + out_ + ": file too large");
  EXPECT_EQ(written(), kOld);
  // The failed write's temporary is gone; only the channel file remains.
  EXPECT_TRUE(names_in(dir_.join("iptvs")) == std::vector<std::string>{"7.json"});
}

// What a process killed between a temporary's creation and its rename left in the folder:
// only names of that form go, channel files and look-alikes stay.
TEST_F(IptvDownload, LeftoverTemporariesAreRemovedAndNothingElse) {
  // Only names of the form <something>.json.tmp-<lower-case 8-4-4-4-12 hex id> are removed. A
  // trailing character, upper-case hex, a digit in place of a hyphen, an empty id, or a missing
  // .json part all keep the file.
  const std::string uuid = "0b7c6f1e-8a2d-4c3b-9e5f-1a2b3c4d5e6f";
  struct Row {
    std::string name;
    bool removed;
  };
  const Row rows[] = {
      {"7.json.tmp-" + uuid, true},
      {"12.json.tmp-" + uuid, true},
      {"频道.json.tmp-" + uuid, true},
      {"7.json.tmp-" + uuid + "x", false},
      {"7.json.tmp-0B7C6F1E-8A2D-4C3B-9E5F-1A2B3C4D5E6F", false},
      {"7.json.tmp-0b7c6f1e08a2d-4c3b-9e5f-1a2b3c4d5e6f", false},
      {"7.json.tmp-", false},
      {".tmp-" + uuid, false},
      {"8.json", false},
  };
  // Every file gets the same truncated JSON, so only the name decides whether it is removed.
  for (const auto& row : rows) dir_.write("iptvs/" + row.name, R"([{"name":"half)");
  ASSERT_TRUE(iptv::RemoveChannelTemps(dir_.join("iptvs")).has_value());
  auto left = names_in(dir_.join("iptvs"));
  for (const auto& row : rows)
    EXPECT_EQ(std::find(left.begin(), left.end(), row.name) == left.end(), row.removed) << row.name;
  EXPECT_EQ(written(), kOld);

  // A missing folder counts as nothing to remove. A path to a regular file is an error labelled
  // "readdirent".
  EXPECT_TRUE(iptv::RemoveChannelTemps(dir_.join("missing")).has_value());
  auto st = iptv::RemoveChannelTemps(dir_.join("iptvs/7.json"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().msg, "readdirent " + out_ + ": not a directory");
}

// Two imports of different playlists into one channel file, again and again, while a
// reader keeps opening it: every read is one of the two channel files, whole.
TEST_F(IptvDownload, ConcurrentImportsNeverInterleave) {
  // One source is a local file and the other a served URL, so both the file and HTTP paths write
  // concurrently into out_.
  const std::string a = dir_.write("a.m3u", fixture("base_flush.m3u"));
  server_.on("/b.m3u", testsupport::status_answer(200, fixture("kodi.m3u")));
  const std::string b = url("/b.m3u");
  const std::string want_a = fixture("base_flush.json"), want_b = fixture("kodi.json");
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, bad_reads{0}, reads{0};
  auto importer = [&](const std::string& source) {
    for (int i = 0; i < 40; ++i)
      if (!iptv::Download(source, out_, small_limits())) ++failures;
  };
  // The reader loops until both importers finish. Early reads may still see kOld, which counts as
  // a whole file.
  std::thread reader([&] {
    while (!done) {
      const std::string seen = testsupport::read_file(out_);
      ++reads;
      if (seen != kOld && seen != want_a && seen != want_b) ++bad_reads;
    }
  });
  std::thread t1(importer, a), t2(importer, b);
  t1.join();
  t2.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  const std::string last = written();
  // Whichever import finished last decides the final content.
  EXPECT_TRUE(last == want_a || last == want_b);
  // After 80 writes no temporary file remains in the folder.
  EXPECT_TRUE(names_in(dir_.join("iptvs")) == std::vector<std::string>{"7.json"});
}

}  // namespace
