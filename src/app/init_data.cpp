#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app.hpp"
#include "configs/configs.hpp"
#include "gen/query/query.hpp"
#include "lib/text/path.hpp"
#include "pkgs/id/id.hpp"
#include "service/dao/options.hpp"

namespace app {
namespace {

namespace tb = data::tb;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kAlphabetSize = sizeof kAlphabet - 1;  // 62
constexpr size_t kGeneratedLength = 16;

// 16 letters and digits from the kernel's random source, each uniform: bytes at or above
// the largest multiple of 62 are thrown away rather than folded in.
lib::Result<std::string> random_password() {
  std::string out;
  unsigned char buf[64];
  while (out.size() < kGeneratedLength) {
    ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lib::fail(lib::Error("getrandom: " + lib::errno_text(errno), lib::errno_kind(errno), errno));
    }
    for (ssize_t i = 0; i < n && out.size() < kGeneratedLength; ++i) {
      if (buf[i] < 256 / kAlphabetSize * kAlphabetSize) out.push_back(kAlphabet[buf[i] % kAlphabetSize]);
    }
  }
  return out;
}

lib::Status write_secret(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return lib::fail(lib::sys_error("open", path, errno));
  // An existing file keeps its mode on O_CREAT; the password is the owner's alone.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return lib::fail(lib::sys_error("chmod", path, e));
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return lib::fail(lib::sys_error("write", path, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return lib::fail(lib::sys_error("close", path, errno));
  return {};
}

// The first administrator's password: MEDIA_INIT_PASSWORD as given, or a generated one
// written to <store>/db/init_password. Never logged, never part of an error text.
struct InitialPassword {
  std::string password;
  std::string written;  // the file holding it, when generated
};

lib::Result<InitialPassword> initial_password() {
  const char* given = std::getenv("MEDIA_INIT_PASSWORD");
  if (given != nullptr && *given != '\0') return InitialPassword{given, ""};
  InitialPassword p;
  p.password = TRY(random_password());
  p.written = lib::text::Join(configs::AppConfig.Store.DB(), "init_password");
  TRY(write_secret(p.written, p.password + "\n"));
  return p;
}

}  // namespace

lib::Status initData() {
  const auto& O = gen::query::OptionTable;
  auto marked = O.Where(O.OptionKey.Eq("init")).Limit(1).Count();
  if (marked && *marked > 0) return {};

  // Written before the transaction, so that a failed write commits nothing.
  InitialPassword initial = TRY(initial_password());
  auto st = gen::query::Q.Transaction([&](gen::query::Query& tx) -> lib::Status {
    std::vector<tb::Option> options{{.OptionKey = "init", .OptionValue = "1"},
                                    {.OptionKey = "jwtToken", .OptionValue = pkgs::id::UUID()}};
    TRY(tx.Option.Create(options));
    tb::User admin{.Name = "admin", .Password = initial.password, .Level = "admin", .DisplayName = "管理员"};
    TRY(tx.User.Create(admin));
    return {};
  });
  if (!st) {
    if (!initial.written.empty()) ::unlink(initial.written.c_str());
    return st;
  }

  // A stored null decodes, and then nothing is written.
  if (!service::dao::QueryOptionEncodingsetting()) {
    TRY(service::dao::UpdateOptionEncodingsetting("ffmpeg", "default", 0, "default"));
  }
  return {};
}

}  // namespace app
