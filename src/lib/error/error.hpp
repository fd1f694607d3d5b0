// The error model: every fallible function returns Result<T> or Status.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib {

// What an error is, for the places that must tell failures apart (a missing file from a
// refused one, a missing row from a failed query).
enum class ErrKind {
  Other,
  NotExist,     // a file or folder is missing (ENOENT)
  Exist,        // it is already there (EEXIST)
  Permission,   // EACCES, EPERM
  NotFound,     // a lookup found nothing ("record not found", "not found")
  Canceled,     // the caller stopped the work ("context canceled")
  Timeout,      // a deadline passed
  Joined,       // several failures collected into one (join_errors)
  Running,      // refused: another run holds the work ("is running")
  Disabled,     // refused: the work is switched off ("enable is false")
};

struct Error {
  std::string msg;        // the text exactly as the system shows it
  int sys_errno = 0;      // the errno behind it, where there is one
  ErrKind kind = ErrKind::Other;

  Error() = default;
  explicit Error(std::string m, ErrKind k = ErrKind::Other, int e = 0)
      : msg(std::move(m)), sys_errno(e), kind(k) {}

  bool is(ErrKind k) const { return kind == k; }
};

// Thin class types over std::expected (an alias cannot carry [[nodiscard]]), so that a
// dropped error does not compile; every constructor and member of std::expected is kept.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};
class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Status(const std::expected<void, Error>& e) : std::expected<void, Error>(e) {}
  Status(std::expected<void, Error>&& e) : std::expected<void, Error>(std::move(e)) {}
};

// An unexpected value ready to return from a function returning Result or Status.
inline std::unexpected<Error> fail(std::string msg, ErrKind kind = ErrKind::Other) {
  return std::unexpected<Error>(Error(std::move(msg), kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// The reason text of an errno as the system writes it: glibc's description with its first
// letter in lower case ("no such file or directory"), "errno N" where there is none.
std::string errno_text(int errnum);

// The error of a failed file-system call: "op path: reason".
Error sys_error(std::string_view op, std::string_view path, int errnum);

// The kind that belongs to an errno.
ErrKind errno_kind(int errnum);

// Several failures collected into one: the members' texts, one per line, of kind Joined
// even with one member, so that a member's own kind (a refusal, say) is not taken for the
// whole. Returns no error when the list is empty.
std::optional<Error> join_errors(const std::vector<Error>& errs);

// Where a failure dropped on purpose is told (a log line, say). lib/ has no logger of its
// own: pkgs/log gives the sink that writes to the system log.
using IgnoredSink = std::function<void(std::string_view why, const Error& err)>;

// Drops the failure of a Result or Status on purpose, the one way to do so: `why` says
// why the caller may go on without it ("best effort: the folder may already be gone").
// With a sink, a failure is told to it with that reason; a success never is. Without one,
// the reason is for the reader only: use that form where nobody would act on the failure.
template <class R>
void ignore_failure(R&& result, std::string_view why, const IgnoredSink& tell = nullptr) {
  if (!result.has_value() && tell) tell(why, result.error());
}

}  // namespace lib

// Unwraps a Result (or checks a Status), returning its error from the enclosing function.
#define TRY(...)                                                         \
  ({                                                                     \
    auto&& try_result_ = (__VA_ARGS__);                                  \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                      \
  })
