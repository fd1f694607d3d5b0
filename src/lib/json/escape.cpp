#include "lib/json/escape.hpp"

#include <algorithm>

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lib::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that are copied without a look: printable ASCII other than '"', '\', '<', '>', '&'.
struct SafeTable {
  bool safe[256] = {};
  constexpr SafeTable() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[static_cast<unsigned char>('"')] = false;
    safe[static_cast<unsigned char>('\\')] = false;
    safe[static_cast<unsigned char>('<')] = false;
    safe[static_cast<unsigned char>('>')] = false;
    safe[static_cast<unsigned char>('&')] = false;
  }
};
constexpr SafeTable kSafe;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

constexpr uint64_t has_zero_byte(uint64_t x) { return (x - kOnes) & ~x & kHigh; }
constexpr uint64_t has_byte(uint64_t x, unsigned char c) { return has_zero_byte(x ^ (kOnes * c)); }

// Whether eight bytes can be copied as they are: ASCII, no control byte, nothing to escape.
inline bool safe_word(uint64_t w, bool escape_html) {
  if (w & kHigh) return false;
  // With every byte below 0x80, a byte below 0x20 shows as a borrow into its high bit.
  if ((w - kOnes * 0x20) & kHigh) return false;
  if (has_byte(w, '"') | has_byte(w, '\\')) return false;
  if (escape_html && (has_byte(w, '<') | has_byte(w, '>') | has_byte(w, '&'))) return false;
  return true;
}

// The length of the valid UTF-8 sequence at p (lead byte >= 0x80), or 0 when the bytes
// there are not one: valid is the shortest form of a code point up to U+10FFFF that is no
// surrogate.
inline size_t utf8_width(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  const size_t left = static_cast<size_t>(end - p);
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if ((b & 0xF0) == 0xE0) {  // three bytes: most of CJK, tested first
    if (left < 3) return 0;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

inline char* put(char* p, const char* s, size_t n) {
  std::memcpy(p, s, n);
  return p + n;
}

}  // namespace

void Sink::grow(size_t k) {
  const size_t want = std::max({s_.size() * 2, n_ + k, size_t{256}});
  // The bytes past n_ are written before they are ever read.
  s_.resize_and_overwrite(want, [](char*, size_t m) { return m; });
}

void append_string(Sink& out, std::string_view s, bool escape_html) {
  // At most six bytes come out of one byte in (\u00xx, \ufffd); the SIMD path may store
  // sixteen bytes past its position.
  char* p = out.need(s.size() * 6 + 18);
  {
    *p++ = '"';
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = in + s.size();
    while (in < end) {
#ifdef __SSE2__
      // Sixteen bytes at a time: copy them whole, then keep the part before the first byte
      // that needs a look (the buffer has room for the bytes past it).
      while (end - in >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // Signed: bytes >= 0x80 are negative, so this also stops at non-ASCII bytes.
        __m128i stop = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        if (escape_html) {
          stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
          stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
          stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        const int mask = _mm_movemask_epi8(stop);
        if (mask == 0) {
          p += 16;
          in += 16;
          continue;
        }
        const int k = __builtin_ctz(static_cast<unsigned>(mask));
        p += k;
        in += k;
        break;
      }
#endif
      while (end - in >= 8) {
        uint64_t w;
        std::memcpy(&w, in, 8);
        if (!safe_word(w, escape_html)) break;
        std::memcpy(p, in, 8);
        p += 8;
        in += 8;
      }
      if (in == end) break;
      const unsigned char b = *in;
      if (b < 0x80) {
        ++in;
        if (kSafe.safe[b] || (!escape_html && (b == '<' || b == '>' || b == '&'))) {
          *p++ = static_cast<char>(b);
          continue;
        }
        switch (b) {
          case '"': p = put(p, "\\\"", 2); break;
          case '\\': p = put(p, "\\\\", 2); break;
          case '\n': p = put(p, "\\n", 2); break;
          case '\r': p = put(p, "\\r", 2); break;
          case '\t': p = put(p, "\\t", 2); break;
          default:
            p = put(p, "\\u00", 4);
            *p++ = kHex[b >> 4];
            *p++ = kHex[b & 15];
        }
        continue;
      }
      // A run of multi-byte characters, the common case of Chinese text.
      while (in < end && *in >= 0x80) {
        const size_t width = utf8_width(in, end);
        if (width == 0) {
          p = put(p, "\\ufffd", 6);
          ++in;
        } else if (in[0] == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
          p = put(p, in[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          in += 3;
        } else if (end - in >= 4) {
          // Copying four bytes is cheaper than copying width bytes; the buffer has room.
          std::memcpy(p, in, 4);
          p += width;
          in += width;
        } else {
          p = put(p, reinterpret_cast<const char*>(in), width);
          in += width;
        }
      }
    }
    *p++ = '"';
  }
  out.commit(p);
}

void append_string(std::string& out, std::string_view s, bool escape_html) {
  Sink sink(out);
  append_string(sink, s, escape_html);
}

}  // namespace lib::json
