// The profiling endpoints of the development mode. They answer loopback peers only; the
// CPU profile comes from gperftools' libprofiler, loaded on the first request so that a
// normal run never carries it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "configs/configs.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/web/file_answer.hpp"
#include "server/router/router.hpp"

namespace server::router {

namespace {

using lib::web::Ctx;
using lib::web::Method;

// Both pointers are set together or both are null, so callers test start alone.
struct Profiler {
  int (*start)(const char*) = nullptr;
  void (*stop)() = nullptr;
};

// libprofiler's entry points, or nulls when this machine or build has none.
const Profiler& profiler() {
  // A function-local static, built once even under concurrent first requests; a failed dlopen is
  // not retried. The handle is not closed here, which keeps the pointers usable.
  static const Profiler p = [] {
    Profiler out;
#ifdef MS_WITH_GPERFTOOLS
    void* lib = ::dlopen("libprofiler.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib) {
      out.start = reinterpret_cast<int (*)(const char*)>(::dlsym(lib, "ProfilerStart"));
      out.stop = reinterpret_cast<void (*)()>(::dlsym(lib, "ProfilerStop"));
      // One missing symbol discards both.
      if (!out.start || !out.stop) out = Profiler{};
    }
#endif
    return out;
  }();
  return p;
}

// A single lock shared by every request, so only one CPU profile runs in the process at a time.
std::mutex& profile_lock() {
  static std::mutex mx;
  return mx;
}

void unavailable(Ctx& c) { lib::web::plain_error(c.res, 501, "not available in this build"); }

// Wraps a handler so that other peers see no route at all.
lib::web::Handler loopback_only(lib::web::Handler h) {
  // The peer is checked before the handler runs, so other peers get the same 404 as for an unknown
  // path.
  return [h = std::move(h)](Ctx& c) {
    if (!c.req.peer_loopback) {
      lib::web::not_found(c.res);
      return;
    }
    h(c);
  };
}

void index_page(Ctx& c) {
  std::string body =
      "<html><head><title>/debug/pprof/</title></head><body>\n"
      "<p>Set debug=1 as a query parameter to export in legacy text format</p>\n"
      "Types of profiles available:\n<table>\n"
      "<tr><td><a href=\"cmdline\">cmdline</a></td><td>The command line invocation of the current program</td></tr>\n";
  // The profile row is shown only when libprofiler was loaded.
  if (profiler().start) {
    body += "<tr><td><a href=\"profile\">profile</a></td><td>CPU profile. You can specify the duration in the "
            "seconds GET parameter. Read it with google-pprof.</td></tr>\n";
  }
  body += "</table>\n</body></html>\n";
  lib::web::write_body(c.res, 200, std::move(body), "text/html; charset=utf-8");
}

void cmdline(Ctx& c) {
  std::string args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    // Reads until end of file or a real error; EINTR (n < 0) retries and appends nothing.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) args.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }
  // The arguments are NUL-separated with a final NUL, so "server\0--dev\0" becomes
  // "server\0--dev".
  if (!args.empty() && args.back() == '\0') args.pop_back();
  // Stops browsers from guessing a type for NUL-separated text.
  c.res.headers.set("X-Content-Type-Options", "nosniff");
  lib::web::write_body(c.res, 200, std::move(args), "text/plain; charset=utf-8");
}

void cpu_profile(Ctx& c) {
  const Profiler& p = profiler();
  if (!p.start) {
    unavailable(c);
    return;
  }
  int64_t seconds = 30;
  // Missing, unparsable, zero or negative values keep 30; "seconds=5" gives 5.
  if (auto s = lib::text::ParseInt(c.req.query.get("seconds")); s && *s > 0) seconds = *s;
  // A second concurrent request is refused at once instead of waiting for the first profile.
  std::unique_lock lk(profile_lock(), std::try_to_lock);
  if (!lk.owns_lock()) {
    lib::web::plain_error(c.res, 500, "cpu profiling already in use");
    return;
  }
  std::string dir = configs::AppConfig.Tmp.String();
  // An empty Tmp setting puts the file in the current directory.
  std::string path = lib::text::Join(dir.empty() ? "." : dir, "cpu-XXXXXX.prof");
  // Replaces the six X's and keeps the 5-character ".prof" suffix; only the unique name is needed,
  // so the descriptor is closed right away.
  int tmp = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (tmp < 0) {
    lib::web::plain_error(c.res, 500, "Could not enable CPU profiling: " + lib::errno_text(errno));
    return;
  }
  ::close(tmp);
  // A zero return means the start failed; the empty file is removed.
  if (!p.start(path.c_str())) {
    ::unlink(path.c_str());
    lib::web::plain_error(c.res, 500, "Could not enable CPU profiling");
    return;
  }
  // sleep_for retries the interrupted waits of the profiling signal itself.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Stopping makes libprofiler write the profile out to path.
  p.stop();
  // Opened before unlinking: the descriptor keeps the data readable while no file is left behind.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::unlink(path.c_str());
  if (fd < 0) {
    lib::web::plain_error(c.res, 500, "Could not read CPU profile");
    return;
  }
  // The end offset is the length; a failed lseek (-1) gives an empty body.
  off_t size = ::lseek(fd, 0, SEEK_END);
  lib::web::FileBody body;
  body.source = std::make_shared<lib::web::FileSource>(fd);
  // One piece spanning the whole file from offset 0.
  body.pieces.push_back({"", 0, size > 0 ? static_cast<int64_t>(size) : 0});
  c.res.status = 200;
  c.res.headers.set("Content-Type", "application/octet-stream");
  c.res.headers.set("Content-Disposition", "attachment; filename=\"profile\"");
  c.res.body = std::move(body);
}

}  // namespace

void pprofRouter(Engine& e) {
  auto& r = e.router;
  r.add(Method::Get, "/debug/pprof/", loopback_only(index_page));
  r.add(Method::Get, "/debug/pprof/cmdline", loopback_only(cmdline));
  r.add(Method::Get, "/debug/pprof/profile", loopback_only(cpu_profile));
  r.add(Method::Get, "/debug/pprof/symbol", loopback_only(unavailable));
  r.add(Method::Post, "/debug/pprof/symbol", loopback_only(unavailable));
  // Names of profiles this server does not make still answer, with 501, to loopback peers.
  for (const char* name : {"trace", "allocs", "block", "goroutine", "heap", "mutex", "threadcreate"}) {
    r.add(Method::Get, std::string("/debug/pprof/") + name, loopback_only(unavailable));
  }
}

}  // namespace server::router
