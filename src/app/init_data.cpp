#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app.hpp"
#include "configs/configs.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/id/id.hpp"
#include "service/dao/options.hpp"

namespace app {
namespace {

namespace tb = data::library_db;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kAlphabetSize = sizeof kAlphabet - 1;  // 62
constexpr size_t kGeneratedLength = 16;
constexpr std::string_view kBlanksAtTheEnds =
    "MEDIA_INIT_PASSWORD begins or ends with a blank, which sign-in trims: it could never be typed";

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

// Writes text to a new owner-only file beside final (its name, a dot and six random
// characters), on disk before it returns; the new file's path.
lib::Result<std::string> write_temporary(const std::string& final_path, const std::string& text) {
  std::string path = final_path + ".XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return lib::fail(lib::sys_error("open", path, errno));
  auto failed = [&](const char* op, int e) {
    ::close(fd);
    ::unlink(path.c_str());
    return lib::fail(lib::sys_error(op, path, e));
  };
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // The file is all that holds the password once the account is committed.
  if (::fsync(fd) != 0) return failed("sync", errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return lib::fail(lib::sys_error("close", path, e));
  }
  return path;
}

// The first administrator's password: MEDIA_INIT_PASSWORD as given, or a generated one,
// which goes to <store>/db/init_password. Never logged, never part of an error text.
//
// The generated one is written to a temporary file first and takes the name init_password
// only once the account is committed: a failed first start leaves an init_password of an
// earlier start as it was, and removes only its own temporary file.
struct InitialPassword {
  std::string password;
  std::string temporary;  // the file holding it until the commit, when generated
  std::string final_path;
};

lib::Result<InitialPassword> initial_password() {
  const char* given = std::getenv("MEDIA_INIT_PASSWORD");
  if (given != nullptr && *given != '\0') {
    // Sign-in trims what it is given, so such a password could never be entered.
    if (lib::text::TrimSpace(given) != given) return lib::fail(std::string(kBlanksAtTheEnds));
    return InitialPassword{given, "", ""};
  }
  InitialPassword p;
  p.password = TRY(random_password());
  p.final_path = lib::text::Join(configs::AppConfig.Store.DB(), "init_password");
  p.temporary = TRY(write_temporary(p.final_path, p.password + "\n"));
  return p;
}

}  // namespace

lib::Status initData() {
  const auto& O = gen::library_query::OptionTable;
  auto marked = O.Where(O.OptionKey.Eq("init")).Limit(1).Count();
  if (marked && *marked > 0) return {};

  // Written before the transaction, so that a failed write commits nothing.
  const InitialPassword initial = TRY(initial_password());
  auto st = gen::library_query::Q.Transaction([&](gen::library_query::Query& tx) -> lib::Status {
    std::vector<tb::Option> options{{.OptionKey = "init", .OptionValue = "1"},
                                    {.OptionKey = "jwtToken", .OptionValue = pkgs::id::UUID()}};
    TRY(tx.Option.Create(options));
    tb::User admin{.Name = "admin", .Password = initial.password, .Level = "admin", .DisplayName = "管理员"};
    TRY(tx.User.Create(admin));
    return {};
  });
  if (!st) {
    if (!initial.temporary.empty()) ::unlink(initial.temporary.c_str());
    return st;
  }
  // The temporary file now holds the committed password: on a failed rename it stays, and
  // the error ends the start.
  if (!initial.temporary.empty() && ::rename(initial.temporary.c_str(), initial.final_path.c_str()) != 0) {
    return lib::fail(lib::sys_error("rename", initial.temporary + " " + initial.final_path, errno));
  }

  // A stored null decodes, and then nothing is written.
  if (!service::dao::QueryOptionEncodingsetting()) {
    TRY(service::dao::UpdateOptionEncodingsetting("ffmpeg", "default", 0, "default"));
  }
  return {};
}

}  // namespace app
