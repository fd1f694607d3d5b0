/*
 * Turns errno values and failure lists into Error values. errno_text gives the reason text,
 * errno_kind maps a few errnos to an ErrKind, sys_error joins both into "op path: reason", and
 * join_errors merges several messages into one Joined error.
 */
#include "lib/error/error.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

namespace lib {

std::string errno_text(int errnum) {
  // Three numbers whose glibc text differs from the one the system has always shown, and
  // 0, which has none there ("Success" in glibc).
  switch (errnum) {
    case 0: return "errno 0";
    case ESTALE: return "stale NFS file handle";
    case EDOTDOT: return "RFS specific error";
#ifdef EHWPOISON
    case EHWPOISON: return "errno " + std::to_string(errnum);
#endif
    default: break;
  }
  // glibc's description lookup returns null for a number it does not know, which then reads "errno
  // N".
  const char* d = strerrordesc_np(errnum);
  if (d == nullptr) return "errno " + std::to_string(errnum);
  std::string s(d);
  // Only an ASCII capital first letter is lowered, so "No such file or directory" becomes "no such
  // file or directory".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

ErrKind errno_kind(int errnum) {
  switch (errnum) {
    case ENOENT: return ErrKind::NotExist;
    case EEXIST: case ENOTEMPTY: return ErrKind::Exist;
    case EACCES: case EPERM: return ErrKind::Permission;
    case ETIMEDOUT: return ErrKind::Timeout;
    default: return ErrKind::Other;
  }
}

Error sys_error(std::string_view op, std::string_view path, int errnum) {
  std::string m;
  m.reserve(op.size() + path.size() + 32);
  m.append(op).append(" ").append(path).append(": ").append(errno_text(errnum));
  return Error(std::move(m), errno_kind(errnum), errnum);
}

// The members' sys_errno values are not carried over: the joined error keeps 0. Errors "a" and "b"
// yield "a\nb".
std::optional<Error> join_errors(const std::vector<Error>& errs) {
  if (errs.empty()) return std::nullopt;
  std::string m;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) m += '\n';
    m += errs[i].msg;
  }
  return Error(std::move(m), ErrKind::Joined);
}

}  // namespace lib
