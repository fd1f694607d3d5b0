/*
 * Checks MediaDownloadURL, which turns a library media path into a URL under /mediaserver. The
 * path is first cleaned of doubled slashes, "." and "..", then each byte outside a set of path
 * characters is percent-encoded with uppercase hex. A table pins chosen cases. A second test
 * compares every byte value against Python's urllib quote, run as a subprocess. A third checks
 * that sort_urls orders pages by their encoded text.
 */
#include <gtest/gtest.h>

#include "server/api/media_url.hpp"
#include "support/support.hpp"

using server::api::MediaDownloadURL;

namespace {

// Lowercase two-hex-digit form of each byte, for example "a/" gives "612f", so any byte, newline
// included, crosses the line-based pipe to Python intact; it also labels failures readably.
std::string hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(MediaDownloadURL, EncodesEveryByteOutsideThePathSet) {
  struct Row {
    std::string media_path, url;
  };
  const Row rows[] = {
      {"/3/Alien/Clip 1.mp4", "/mediaserver/3/Alien/Clip%201.mp4"},
      {"/3/100%.mp4", "/mediaserver/3/100%25.mp4"},
      {"/3/!'()*[]\\.mp4", "/mediaserver/3/%21%27%28%29%2A%5B%5D%5C.mp4"},
      {"/3/#?\".mp4", "/mediaserver/3/%23%3F%22.mp4"},
      {"/3/$&+,:;=@-_.~", "/mediaserver/3/$&+,:;=@-_.~"},
      {"/3/é.jpg", "/mediaserver/3/%C3%A9.jpg"},
      {"/3/\xff\x01\n.mp4", "/mediaserver/3/%FF%01%0A.mp4"},
      {"/3/<b>.mp4", "/mediaserver/3/%3Cb%3E.mp4"},
      // Cleaned first: doubled slashes, "." and ".." never reach the URL.
      {"", "/mediaserver"},
      {"/3", "/mediaserver/3"},
      {"/3//a/./b/", "/mediaserver/3/a/b"},
      {"/3/a/../b", "/mediaserver/3/b"},
      {"/../x", "/mediaserver/x"},
      {"../../etc/passwd", "/mediaserver/etc/passwd"},
      {"3/x", "/mediaserver/3/x"},
  };
  for (const auto& r : rows) EXPECT_EQ(MediaDownloadURL(r.media_path), r.url) << r.media_path;
}

// Python's urllib quote with the same safe set is an independent encoder of URL paths.
TEST(MediaDownloadURL, AgreesWithPythonsQuoteOnEveryByte) {
  std::vector<std::string> names;
  // Every byte value from 1 to 255 is tried once, each placed between "a" and "b" so it sits
  // inside a file name.
  for (int c = 1; c < 256; ++c) {
    if (c == '/' || c == '.') continue;  // path syntax, covered above
    names.push_back("/7/a" + std::string(1, static_cast<char>(c)) + "b.mp3");
  }
  // A multi-byte UTF-8 name, and text that already looks escaped: its "%" must be escaped again as
  // "%25", not decoded.
  names.push_back("/7/Album A/01 – Ünïcødé ♫.mp3");
  names.push_back("/7/%2e%2e/%00/x");
  std::string input;
  for (const auto& n : names) input += hex(n) + "\n";
  // quote always leaves letters, digits and "_.-~" bare, so this safe set reproduces exactly the
  // characters the table above expects unescaped.
  auto r = testsupport::run({"/usr/bin/python3", "-c",
                             "import sys, urllib.parse\n"
                             "for line in sys.stdin:\n"
                             "    p = b'/mediaserver' + bytes.fromhex(line.strip())\n"
                             "    print(urllib.parse.quote(p, safe='$&+,/:;=@'))\n"},
                            {.input = input});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  size_t start = 0;
  // print ends every line with a newline, so splitting on newlines yields each answer once with
  // nothing left over.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    want.push_back(r.out.substr(start, nl - start));
  }
  // A count mismatch would pair names with the wrong answers below, so it stops the test.
  ASSERT_EQ(want.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(MediaDownloadURL(names[i]), want[i]) << hex(names[i]);
}

TEST(MediaDownloadURL, PagesSortByTheirEncodedText) {
  std::vector<std::string> urls;
  for (const char* name : {"a.jpg", "2.png", "10.jpg", "é.jpg", "1.jpg", "a#.jpg", "a$.jpg"}) {
    // The expected order is that of a plain byte comparison: "%" (0x25) sorts before digits, so
    // the escaped "é" comes first; "1.jpg" precedes "10.jpg" because "." precedes "0"; and "a$" <
    // "a%23" < "a." because "$" < "%" < ".".
    urls.push_back(MediaDownloadURL(std::string("/5/Alpha/01/") + name));
  }
  server::api::sort_urls(urls);
  const std::string p = "/mediaserver/5/Alpha/01/";
  EXPECT_EQ(urls, (std::vector<std::string>{p + "%C3%A9.jpg", p + "1.jpg", p + "10.jpg", p + "2.png", p + "a$.jpg",
                                            p + "a%23.jpg", p + "a.jpg"}));
}

}  // namespace
