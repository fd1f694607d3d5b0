#include "pkgs/regexps/regexps.hpp"

#include <re2/re2.h>

#include <optional>

#include "lib/text/utf8.hpp"

namespace pkgs::regexps {
namespace {

RE2::Options options(Encoding encoding) {
  RE2::Options o;
  o.set_log_errors(false);  // a bad pattern is an error value, not a line on stderr
  o.set_encoding(encoding == Encoding::Latin1 ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
  return o;
}

// The width of the character at the start of s (an invalid byte is one character).
size_t char_width(std::string_view s, Encoding encoding) {
  if (s.empty()) return 0;
  return encoding == Encoding::Latin1 ? 1 : lib::text::decode_rune(s).width;
}

struct Match {
  size_t start, end;
};

// The leftmost match at or after pos (pos on a character boundary), matching against the
// whole text so that ^ and \b see what lies before pos. RE2 walks UTF-8 byte by byte and
// can report an empty match inside a multi-byte character (\B between two of its bytes);
// such a position is no place in a text of characters, so the search goes on from the next
// character. A non-empty match always covers whole characters.
std::optional<Match> next_match(const RE2& re, std::string_view subject, size_t pos, Encoding encoding) {
  const re2::StringPiece text(subject.data(), subject.size());
  while (pos <= subject.size()) {
    re2::StringPiece m;
    if (!re.Match(text, pos, subject.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
    const size_t start = static_cast<size_t>(m.data() - subject.data());
    size_t boundary = pos;
    while (boundary < start) boundary += char_width(subject.substr(boundary), encoding);
    if (boundary == start) return Match{start, start + m.size()};
    pos = boundary;
  }
  return std::nullopt;
}

}  // namespace

lib::Result<std::vector<std::string>> RegexpFindAll(std::string_view pattern, std::string_view subject,
                                                    Encoding encoding) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options(encoding));
  if (!re.ok()) return lib::fail(re.error());
  std::vector<std::string> out;
  size_t pos = 0;
  ptrdiff_t prev_end = -1;
  while (pos <= subject.size()) {
    auto m = next_match(re, subject, pos, encoding);
    if (!m) break;
    bool accept = true;
    if (m->start == m->end) {
      // An empty match where the previous one ended is no new match.
      if (static_cast<ptrdiff_t>(m->start) == prev_end) accept = false;
      if (m->start >= subject.size()) {
        if (accept) out.emplace_back();
        break;
      }
      pos = m->start + char_width(subject.substr(m->start), encoding);
    } else {
      pos = m->end;
    }
    if (accept) out.emplace_back(subject.substr(m->start, m->end - m->start));
    prev_end = static_cast<ptrdiff_t>(m->end);
  }
  return out;
}

bool RegexpMatchBool(std::string_view pattern, std::string_view subject, Encoding encoding) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options(encoding));
  if (!re.ok()) return false;
  return next_match(re, subject, 0, encoding).has_value();
}

}  // namespace pkgs::regexps
