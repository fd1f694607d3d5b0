#include "pkgs/regexps/regexps.hpp"

#include <re2/re2.h>

#include "lib/text/utf8.hpp"

namespace pkgs::regexps {
namespace {

RE2::Options options(Encoding encoding) {
  RE2::Options o;
  o.set_log_errors(false);  // a bad pattern is an error value, not a line on stderr
  o.set_encoding(encoding == Encoding::Latin1 ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
  return o;
}

}  // namespace

lib::Result<std::vector<std::string>> RegexpFindAll(std::string_view pattern, std::string_view subject,
                                                    Encoding encoding) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options(encoding));
  if (!re.ok()) return lib::fail(re.error());
  std::vector<std::string> out;
  const re2::StringPiece text(subject.data(), subject.size());
  size_t pos = 0;
  ptrdiff_t prev_end = -1;
  while (pos <= subject.size()) {
    re2::StringPiece m;
    // Matching against the whole text lets ^ and \b see what lies before pos.
    if (!re.Match(text, pos, subject.size(), RE2::UNANCHORED, &m, 1)) break;
    const size_t start = static_cast<size_t>(m.data() - subject.data());
    const size_t end = start + m.size();
    bool accept = true;
    if (m.empty()) {
      // An empty match where the previous one ended is no new match.
      if (static_cast<ptrdiff_t>(start) == prev_end) accept = false;
      if (start >= subject.size()) {
        if (accept) out.emplace_back();
        break;
      }
      size_t width = encoding == Encoding::Latin1 ? 1 : lib::text::decode_rune(subject.substr(start)).width;
      pos = start + width;
    } else {
      pos = end;
    }
    if (accept) out.emplace_back(subject.substr(start, end - start));
    prev_end = static_cast<ptrdiff_t>(end);
  }
  return out;
}

bool RegexpMatchBool(std::string_view pattern, std::string_view subject, Encoding encoding) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options(encoding));
  if (!re.ok()) return false;
  return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), re);
}

}  // namespace pkgs::regexps
