/*
 * Pure string operations on "/"-separated paths, with Clean as the normalizer that Join, Dir, Rel
 * and Abs all pass their results through. Rel walks both cleaned paths one element at a time to
 * find their common prefix, and RelInside builds on Rel by rejecting any answer that climbs out
 * with "..". Getwd and Abs are the only calls that consult the file system; Getwd prefers $PWD
 * when it has the same device and inode as ".". Split and SplitAfter are general separators, and
 * with an empty separator they cut the text one UTF-8 character at a time through decode_rune.
 */
#include "lib/text/path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/text/utf8.hpp"

namespace lib::text {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r is the read index into path. dotdot is how much of out a ".." may never remove: the root
  // slash, or a run of leading ".." elements in a relative path.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      // A lone "." element is skipped; the slash after it is consumed by the first branch.
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each new element, except at the start or just after the root
      // slash.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  auto it = elems.begin();
  while (it != elems.end() && it->empty()) ++it;
  if (it == elems.end()) return "";
  std::string joined(*it);
  for (++it; it != elems.end(); ++it) {
    joined.push_back('/');
    joined.append(*it);
  }
  return Clean(joined);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  // Trailing slashes are already gone, so "a/b//" becomes "a/b" and then "b".
  if (auto i = p.rfind('/'); i != std::string_view::npos) p.remove_prefix(i + 1);
  if (p.empty()) return "/";
  return std::string(p);
}

std::string Dir(std::string_view p) {
  auto i = p.rfind('/');
  if (i == std::string_view::npos) return Clean("");
  // Keeping the slash lets Clean turn "/a" into "/" rather than "". "a/b" gives "a/" and then "a";
  // a path with no slash gives ".".
  return Clean(p.substr(0, i + 1));
}

std::string_view ExtWithDot(std::string_view p) {
  // The scan stops at the last slash, so a dot in a folder name ("a.d/b") yields nothing.
  for (size_t i = p.size(); i-- > 0 && p[i] != '/';) {
    if (p[i] == '.') return p.substr(i);
  }
  return {};
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  auto cannot = [&] {
    return fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  if (targ == base) return std::string(".");
  // An empty base makes the first element of any relative target a mismatch, so Rel(".", "a/b")
  // returns "a/b" whole.
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return cannot();
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Each round isolates the next element of both paths (b0..bi and t0..ti) and stops at the first
  // one that differs.
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // If base continues with "..", the way back from it cannot be known without the file system, so
  // this fails: Rel("..", "a").
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  // Each remaining base element becomes one "..", which is the slash count plus one. For base
  // "a/b/c" and target "a/x" the rest "b/c" has one slash, giving "../.." and then "../../x".
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i) seps += base[i] == '/';
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  // Base is fully matched, so the answer is what is left of the target.
  return targ.substr(t0);
}

bool HasDotDot(std::string_view path, std::string_view seps) {
  size_t start = 0;
  // i == size acts as a final separator, so the last element is checked too.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || seps.find(path[i]) != std::string_view::npos) {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

std::optional<std::string> RelInside(std::string_view base, std::string_view target) {
  auto rel = Rel(base, target);
  // A cleaned relative path can hold ".." only at its start, where it climbs out.
  if (!rel || HasDotDot(*rel)) return std::nullopt;
  return std::move(*rel);
}

Result<std::string> Getwd() {
  struct stat dot {};
  if (::stat(".", &dot) != 0) return fail(sys_error("stat", ".", errno));
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat d {};
    if (::stat(pwd, &d) == 0 && d.st_dev == dot.st_dev && d.st_ino == dot.st_ino) return std::string(pwd);
  }
  // getcwd fails with ERANGE while the buffer is too small; the buffer then doubles and the call
  // is retried.
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      // The string is cut at the terminating NUL that getcwd wrote.
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) {
      int e = errno;
      return fail(Error("getwd: " + errno_text(e), errno_kind(e), e));
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  std::string wd = TRY(Getwd());
  // Join cleans, so the result is absolute and cleaned.
  return Join(wd, p);
}

std::vector<std::string> SplitAfter(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    while (!s.empty()) {
      // An invalid byte decodes with width 1, so it becomes its own piece and the loop always
      // moves forward.
      size_t w = decode_rune(s).width;
      out.emplace_back(s.substr(0, w));
      s.remove_prefix(w);
    }
    return out;
  }
  for (;;) {
    auto m = s.find(sep);
    if (m == std::string_view::npos) break;
    out.emplace_back(s.substr(0, m + sep.size()));
    s.remove_prefix(m + sep.size());
  }
  // The final piece is what follows the last sep: "a,b," split after "," gives "a,", "b," and "".
  out.emplace_back(s);
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  if (sep.empty()) return SplitAfter(s, sep);
  std::vector<std::string> out;
  for (;;) {
    auto m = s.find(sep);
    if (m == std::string_view::npos) break;
    out.emplace_back(s.substr(0, m));
    s.remove_prefix(m + sep.size());
  }
  out.emplace_back(s);
  return out;
}

}  // namespace lib::text
