/*
 * Tests the web file-answering code: range planning, answers over a small embedded tree and over
 * real files on disk, multipart bodies, redirects, folder listings, content types, conditional
 * headers, and the HTTP date, ETag and script-type helpers. Each test builds a GET Request with
 * `get`, runs `serve_fs` or `serve_path` on it, and checks the Response. `body_bytes` rebuilds the
 * bytes a body would send, so the checks read the same for plain-string bodies and for file
 * bodies. Most tests are tables: each row pairs an input with the status, header or body it must
 * produce.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

#include "lib/web/file_answer.hpp"
#include "lib/web/router.hpp"
#include "support/support.hpp"

using namespace lib::web;

namespace {

// The bytes a body would send.
std::string body_bytes(const Response& res) {
  // A plain string body is already the exact bytes; only a FileBody needs assembling from its
  // pieces.
  if (const auto* s = std::get_if<std::string>(&res.body)) return *s;
  const FileBody& fb = std::get<FileBody>(res.body);
  std::string out;
  // Each piece is some literal text followed by a span (offset, length) of the source. The text is
  // sent before the span, which is how multipart part headers end up in front of their data. A
  // zero-length piece adds only its text.
  for (const auto& p : fb.pieces) {
    out += p.text;
    if (p.length == 0) continue;
    // A source with a descriptor is a disk file: pread reads at the piece's offset without moving
    // the file position, and a short read fails the check. Otherwise the span is cut from the
    // source's in-memory bytes.
    if (fb.source->fd() >= 0) {
      std::string chunk(static_cast<size_t>(p.length), '\0');
      EXPECT_EQ(::pread(fb.source->fd(), chunk.data(), chunk.size(), p.offset), p.length);
      out += chunk;
    } else {
      out += fb.source->bytes().substr(p.offset, p.length);
    }
  }
  return out;
}

// The size the body declares, without reading it; the multipart test checks it against the
// assembled bytes, and 304 answers check it is zero.
int64_t body_size(const Response& res) {
  if (const auto* s = std::get_if<std::string>(&res.body)) return static_cast<int64_t>(s->size());
  return std::get<FileBody>(res.body).size();
}

// Twenty distinct bytes make every range easy to see: bytes=2-5 is "2345", and the suffix -3 is
// "hij" at offsets 17 to 19.
const std::string kDigits = "0123456789abcdefghij";  // 20 bytes
const std::string kScript = "console.log(1)";

// The names are chosen to exercise specific paths: one has a space and angle brackets (listing
// escapes), one has no extension and one holds raw bytes (the octet-stream fallback), and sub/ is
// a folder.
EmbeddedFs assets() {
  static const std::string big(3000, 'x');
  return EmbeddedFs({{"/index.html", "<!doctype html>"},
                     {"/assets/digits.txt", kDigits},
                     {"/assets/app-1.js", kScript},
                     {"/assets/sub/a <b>.css", "a{}"},
                     {"/assets/noext", "plain words"},
                     {"/assets/blob", std::string_view("\x01\x02\x03", 3)}},
                    "/assets");
}

// Headers are added in the order given, so a test can send several conditional headers at once.
Request get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = Method::Get;
  r.path = std::move(path);
  for (auto& [k, v] : headers) r.headers.add(k, v);
  return r;
}

// A file answer for /assets/<name> over the embedded tree.
Response asset(const Request& req) {
  Response res;
  // Only the "/assets" prefix is removed, so the name keeps its leading slash:
  // "/assets/digits.txt" becomes "/digits.txt" and "/assets/" becomes "/".
  std::string_view name = std::string_view(req.path).substr(std::string_view("/assets").size());
  serve_fs(req, res, assets(), name);
  return res;
}

}  // namespace

// Each row gives a Range header, a file size, the expected error, and the kept ranges as (start,
// length). Example: bytes=-10 of 100 is the last ten bytes, starting at 100-10=90; bytes=90-500 is
// clamped to end at byte 99, giving length 10. An empty header, or ranges that together exceed the
// size, give None with no ranges, which means the whole file. The last row fits exactly: 1 +
// (INT64_MAX-1) = INT64_MAX.
TEST(FileAnswer, RangePlanning) {
  struct Row {
    const char* header;
    int64_t size;
    RangeError error;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // start, length
  };
  const Row rows[] = {
      {"", 100, RangeError::None, {}},
      {"bytes=0-99", 100, RangeError::None, {{0, 100}}},
      {"bytes=0-0", 100, RangeError::None, {{0, 1}}},
      {"bytes=10-", 100, RangeError::None, {{10, 90}}},
      {"bytes=-10", 100, RangeError::None, {{90, 10}}},
      {"bytes=-500", 100, RangeError::None, {{0, 100}}},
      {"bytes=90-500", 100, RangeError::None, {{90, 10}}},
      {"bytes= 0-1 , 5-6 ,", 100, RangeError::None, {{0, 2}, {5, 2}}},
      {"bytes=0-9,200-300", 100, RangeError::None, {{0, 10}}},     // the unsatisfiable one is dropped
      {"bytes=200-300", 100, RangeError::NoOverlap, {}},
      {"bytes=100-", 100, RangeError::NoOverlap, {}},
      {"bytes=0-0", 0, RangeError::NoOverlap, {}},
      {"bytes=0-60,40-99", 100, RangeError::None, {}},             // adds up past the size: whole file
      {"bytes=5-1", 100, RangeError::Invalid, {}},
      {"bytes=abc", 100, RangeError::Invalid, {}},
      {"bytes=-", 100, RangeError::Invalid, {}},
      {"bytes=--1", 100, RangeError::Invalid, {}},
      {"bytes=+1-2", 100, RangeError::Invalid, {}},
      {"items=0-1", 100, RangeError::Invalid, {}},
      // A suffix of no bytes names nothing; neither does any range of an empty file.
      {"bytes=-0", 22, RangeError::NoOverlap, {}},
      {"bytes=-0,0-1", 22, RangeError::None, {{0, 2}}},
      {"bytes=-5", 0, RangeError::NoOverlap, {}},
      {"bytes=0-", 0, RangeError::NoOverlap, {}},
      // Two whole ranges of a file near the largest size add up past int64_t: the whole file.
      {"bytes=0-,0-", INT64_MAX - 1, RangeError::None, {}},
      {"bytes=-9223372036854775806,1-", INT64_MAX - 1, RangeError::None, {}},
      {"bytes=0-0,1-", INT64_MAX, RangeError::None, {{0, 1}, {1, INT64_MAX - 1}}},
  };
  for (const auto& r : rows) {
    RangePlan p = plan_ranges(r.header, r.size);
    EXPECT_EQ(p.error, r.error) << r.header;
    std::vector<std::pair<int64_t, int64_t>> got;
    for (auto& br : p.ranges) got.emplace_back(br.start, br.length);
    EXPECT_EQ(got, r.ranges) << r.header;
  }
}

// A whole-file answer gets 200 and a Content-Type from the extension, and advertises byte ranges.
// Range ends are inclusive, so bytes=2-5 sends four bytes and reports "bytes 2-5/20".
TEST(FileAnswer, WholeFileAndSingleRange) {
  Response whole = asset(get("/assets/digits.txt"));
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(body_bytes(whole), kDigits);
  EXPECT_EQ(whole.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(whole.headers.get("Accept-Ranges"), "bytes");
  EXPECT_FALSE(whole.headers.has("Last-Modified"));  // embedded files have no time

  Response js = asset(get("/assets/app-1.js"));
  EXPECT_EQ(js.headers.get("Content-Type"), "text/javascript; charset=utf-8");

  Response part = asset(get("/assets/digits.txt", {{"Range", "bytes=2-5"}}));
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.headers.get("Content-Range"), "bytes 2-5/20");
  EXPECT_EQ(body_bytes(part), "2345");

  Response bad = asset(get("/assets/digits.txt", {{"Range", "bytes=30-"}}));
  EXPECT_EQ(bad.status, 416u);
  EXPECT_EQ(bad.headers.get("Content-Range"), "bytes */20");
  EXPECT_EQ(body_bytes(bad), "invalid range: failed to overlap\n");

  // A range that cannot be parsed is Invalid: also 416, but with a shorter body.
  Response malformed = asset(get("/assets/digits.txt", {{"Range", "bytes=x"}}));
  EXPECT_EQ(malformed.status, 416u);
  EXPECT_EQ(body_bytes(malformed), "invalid range\n");

  // Without a time, If-Range can never match: the whole file.
  Response if_range = asset(get("/assets/digits.txt", {{"Range", "bytes=2-5"}, {"If-Range", "Mon, 02 Jan 2006 15:04:05 GMT"}}));
  // The embedded file has no modification time, so the If-Range date cannot be compared and the
  // Range is ignored.
  EXPECT_EQ(if_range.status, 200u);
  EXPECT_EQ(body_bytes(if_range), kDigits);
}

TEST(FileAnswer, MultipleRangesMakeAMultipartBody) {
  // bytes=0-1 and -3 resolve to 0-1 and 17-19 of the 20 bytes. More than one range gives a
  // multipart body.
  Response res = asset(get("/assets/digits.txt", {{"Range", "bytes=0-1,-3"}}));
  ASSERT_EQ(res.status, 206u);
  std::string ctype(res.headers.get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(ctype.starts_with(prefix)) << ctype;
  std::string b = ctype.substr(prefix.size());
  // The boundary is read back from Content-Type and is expected to be 60 characters long.
  EXPECT_EQ(b.size(), 60u);
  // Each part is a delimiter line, its Content-Range and Content-Type, a blank line and then the
  // data. A delimiter with a trailing "--" closes the body, and every line ends in CRLF.
  std::string want = "--" + b + "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                     "\r\n--" + b + "\r\nContent-Range: bytes 17-19/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhij" +
                     "\r\n--" + b + "--\r\n";
  EXPECT_EQ(body_bytes(res), want);
  // The declared size must equal the assembled length, or the Content-Length sent would not match
  // the body.
  EXPECT_EQ(body_size(res), static_cast<int64_t>(want.size()));
}

TEST(FileAnswer, FoldersRedirectsAndErrors) {
  struct Row { const char* path; unsigned status; const char* location; const char* body; };
  // Redirects are relative to the request: a folder without a slash goes to "sub/", a file with a
  // trailing slash to "../digits.txt", and an index.html to its folder "./". Any ".." segment,
  // including one written with backslashes, is a 400.
  const Row rows[] = {
      {"/assets/sub", 301, "sub/", ""},
      {"/assets/digits.txt/", 301, "../digits.txt", ""},
      {"/assets/sub/index.html", 301, "./", ""},
      {"/assets/missing.js", 404, "", "404 page not found\n"},
      {"/assets/..", 400, "", "invalid URL path\n"},
      {"/assets/sub/../digits.txt", 400, "", "invalid URL path\n"},
      {"/assets/sub\\..\\x", 400, "", "invalid URL path\n"},
  };
  for (const auto& r : rows) {
    Response res = asset(get(r.path));
    EXPECT_EQ(res.status, r.status) << r.path;
    EXPECT_EQ(res.headers.get("Location"), r.location) << r.path;
    EXPECT_EQ(body_bytes(res), r.body) << r.path;
  }
  // Building the string with an explicit length of 13 keeps the NUL byte, which a plain C string
  // would cut off.
  Response nul = asset(get(std::string("/assets/a\0.js", 13)));
  EXPECT_EQ(nul.status, 400u);
  EXPECT_EQ(body_bytes(nul), "invalid URL path\n");

  Response listing = asset(get("/assets/"));
  // A folder request that ends in a slash lists its entries sorted by name, and sub-folders get a
  // trailing slash.
  EXPECT_EQ(listing.status, 200u);
  EXPECT_EQ(listing.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(body_bytes(listing),
            "<pre>\n"
            "<a href=\"app-1.js\">app-1.js</a>\n<a href=\"blob\">blob</a>\n<a href=\"digits.txt\">digits.txt</a>\n"
            "<a href=\"noext\">noext</a>\n<a href=\"sub/\">sub/</a>\n</pre>\n");
  Response sub = asset(get("/assets/sub/"));
  // In a listing the href is percent-encoded and the visible text is HTML-escaped.
  EXPECT_NE(body_bytes(sub).find("<a href=\"a%20%3Cb%3E.css\">a &lt;b&gt;.css</a>"), std::string::npos);
}

TEST(FileAnswer, ContentTypeFromExtensionOrBytes) {
  // An unknown extension is never guessed from the bytes (a guess can say text/html).
  EXPECT_EQ(asset(get("/assets/noext")).headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(asset(get("/assets/blob")).headers.get("Content-Type"), "application/octet-stream");
  struct Row { const char* ext; const char* type; };
  const Row ext[] = {{".svg", "image/svg+xml"}, {".HTML", "text/html; charset=utf-8"}, {".mp4", "video/mp4"},
                     {".m3u8", "application/vnd.apple.mpegurl"}, {".ts", "video/mp2t"}, {".woff2", "font/woff2"},
                     {".MP4", "video/mp4"}, {".wav", "audio/x-wav"}, {".aif", "audio/x-aiff"},
                     {".mid", "audio/midi"}, {".m4a", "audio/mp4"}, {".ass", "text/x-ssa; charset=utf-8"},
                     {".nfo", ""}};
  // Extension lookup ignores case (.HTML, .MP4); an extension it does not know gives an empty
  // type.
  for (const auto& r : ext) EXPECT_EQ(content_type_by_ext(r.ext), r.type) << r.ext;
  struct Sniff { std::string head; const char* type; };
  // Here the type is guessed from leading bytes. The mp4 row is built with an explicit length of
  // 24 so its NUL bytes survive.
  const Sniff sniff[] = {
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?><movie/>", "text/xml; charset=utf-8"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom", 24), "video/mp4"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"1\n00:00:01,000 --> 00:00:02,000\nhi\n", "text/plain; charset=utf-8"},
  };
  for (const auto& s : sniff) EXPECT_EQ(sniff_content_type(s.head), s.type) << s.head;
}

TEST(FileAnswer, DiskFilesWithTimesAndConditionals) {
  testsupport::TempDir dir;
  std::string file = dir.write("lib/Alien/Clip 1.mp4", std::string(1000, 'v'));
  dir.write("lib/Alien/site/index.html", "<p>index</p>");
  // utimes takes access and modification times, both set to the same second.
  struct timeval tv[2] = {{1136214245, 0}, {1136214245, 0}};  // Mon, 02 Jan 2006 15:04:05 GMT
  ASSERT_EQ(::utimes(file.c_str(), tv), 0);

  // The "/mediaserver/3" prefix is dropped and the rest of the URL is appended to the temporary
  // lib folder. A method can be passed so the same rows can check GET and POST.
  auto answer = [&](const std::string& url, std::vector<std::pair<std::string, std::string>> h = {},
                    Method m = Method::Get) {
    Request req = get(url, std::move(h));
    req.method = m;
    Response res;
    // The handler has resolved the file for this URL path.
    std::string rel = url.substr(std::string("/mediaserver/3").size());
    serve_path(req, res, dir.path() + "/lib" + rel);
    return res;
  };
  const std::string when = "Mon, 02 Jan 2006 15:04:05 GMT";
  const std::string before = "Mon, 02 Jan 2006 15:04:04 GMT";

  Response full = answer("/mediaserver/3/Alien/Clip 1.mp4");
  EXPECT_EQ(full.status, 200u);
  EXPECT_EQ(full.headers.get("Last-Modified"), when);
  EXPECT_EQ(full.headers.get("Content-Type"), "video/mp4");
  EXPECT_EQ(body_size(full), 1000);
  // A disk file is sent from an open descriptor rather than copied into memory.
  EXPECT_GE(std::get<FileBody>(full.body).source->fd(), 0);  // sent from the descriptor

  struct Row {
    std::vector<std::pair<std::string, std::string>> headers;
    Method method;
    unsigned status;
  };
  // The table is checked against the file's time. A matching If-Modified-Since, in any of three
  // date formats, gives 304. An older or unreadable date, or a POST, gives 200.
  // If-Unmodified-Since with an earlier date gives 412. If-None-Match "*" gives 304 for GET and
  // 412 for POST, and a mismatched If-Match gives 412. If-Range keeps the Range (206) only when
  // its date equals the file's time.
  const Row rows[] = {
      {{{"If-Modified-Since", when}}, Method::Get, 304},
      {{{"If-Modified-Since", "Monday, 02-Jan-06 15:04:05 GMT"}}, Method::Get, 304},
      {{{"If-Modified-Since", "Mon Jan  2 15:04:05 2006"}}, Method::Get, 304},
      {{{"If-Modified-Since", before}}, Method::Get, 200},
      {{{"If-Modified-Since", "garbage"}}, Method::Get, 200},
      {{{"If-Modified-Since", when}}, Method::Post, 200},
      {{{"If-Unmodified-Since", before}}, Method::Get, 412},
      {{{"If-Unmodified-Since", when}}, Method::Get, 200},
      {{{"If-None-Match", "*"}}, Method::Get, 304},
      {{{"If-None-Match", "*"}}, Method::Post, 412},
      {{{"If-None-Match", "\"abc\""}}, Method::Get, 200},
      {{{"If-Match", "\"abc\""}}, Method::Get, 412},
      {{{"If-Match", "*"}, {"If-Modified-Since", when}}, Method::Get, 304},
      {{{"Range", "bytes=0-99"}, {"If-Range", when}}, Method::Get, 206},
      {{{"Range", "bytes=0-99"}, {"If-Range", before}}, Method::Get, 200},
      {{{"Range", "bytes=0-99"}, {"If-Range", "\"etag\""}}, Method::Get, 200},
  };
  for (const auto& r : rows) {
    Response res = answer("/mediaserver/3/Alien/Clip 1.mp4", r.headers, r.method);
    // Only the first header names the row in failure messages.
    std::string desc = r.headers[0].first + ": " + r.headers[0].second;
    EXPECT_EQ(res.status, r.status) << desc;
    // A 304 carries neither a type nor a body.
    if (r.status == 304) {
      EXPECT_FALSE(res.headers.has("Content-Type")) << desc;
      EXPECT_EQ(body_size(res), 0) << desc;
    }
  }

  Response folder = answer("/mediaserver/3/Alien");
  EXPECT_EQ(folder.status, 301u);
  EXPECT_EQ(folder.headers.get("Location"), "Alien/");
  // A folder name that looks like a scheme stays a relative link.
  dir.write("lib/https:evil.example/in.mp4", "x");
  // A name with a colon could be read as a URL scheme, so the link gets a "./" prefix to keep it
  // relative.
  EXPECT_EQ(answer("/mediaserver/3/https:evil.example").headers.get("Location"), "./https:evil.example/");
  Response list = answer("/mediaserver/3/Alien/");
  EXPECT_EQ(list.status, 200u);
  EXPECT_EQ(body_bytes(list).find("<a href=\"Clip%201.mp4\">Clip 1.mp4</a>") != std::string::npos, true);
  EXPECT_EQ(body_bytes(answer("/mediaserver/3/Alien/site/")), "<p>index</p>");
  EXPECT_EQ(answer("/mediaserver/3/Alien/site/index.html").headers.get("Location"), "./");
  // Open failures: what is not there is 404, every other failure 500.
  ASSERT_EQ(::symlink("loop.mp4", (dir.path() + "/lib/Alien/loop.mp4").c_str()), 0);
  struct Failure {
    std::string url;
    unsigned status;
  };
  // A missing file and a path below a file both count as absent (404); a self-link and an overlong
  // name are other failures (500).
  const Failure failures[] = {
      {"/mediaserver/3/Alien/none.mp4", 404},
      {"/mediaserver/3/Alien/Clip 1.mp4/x", 404},  // below a file
      {"/mediaserver/3/Alien/loop.mp4", 500},      // a link to itself
      {"/mediaserver/3/Alien/" + std::string(300, 'n') + ".mp4", 500},  // a name too long
  };
  for (const auto& f : failures) {
    Response res = answer(f.url);
    EXPECT_EQ(res.status, f.status) << f.url.substr(0, 60);
    EXPECT_EQ(body_bytes(res), f.status == 404 ? "404 page not found\n" : "500 Internal Server Error\n")
        << f.url.substr(0, 60);
  }
  // A pipe named like a video neither blocks the open nor is read: it is an empty file.
  std::string fifo = dir.path() + "/lib/Alien/pipe.mp4";
  // A FIFO answers immediately with size 0, so a range on it has nothing to overlap and gives 416.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Response pipe = answer("/mediaserver/3/Alien/pipe.mp4");
  EXPECT_EQ(pipe.status, 200u);
  EXPECT_EQ(pipe.headers.get("Content-Type"), "video/mp4");
  EXPECT_EQ(body_size(pipe), 0);
  EXPECT_EQ(answer("/mediaserver/3/Alien/pipe.mp4", {{"Range", "bytes=0-1"}}).status, 416u);

  // The Unix epoch stands for an unknown time: no Last-Modified, and no 304 from it.
  struct timeval epoch[2] = {{0, 0}, {0, 0}};
  // With the modification time set to zero, the file has no Last-Modified header, and an
  // If-Modified-Since for the old date no longer gives 304.
  ASSERT_EQ(::utimes(file.c_str(), epoch), 0);
  Response old = answer("/mediaserver/3/Alien/Clip 1.mp4", {{"If-Modified-Since", when}});
  EXPECT_EQ(old.status, 200u);
  EXPECT_FALSE(old.headers.has("Last-Modified"));
}

// Root reads files of any mode: run as root, the test runs itself again as an ordinary
// user, over a folder of that user's.
TEST(FileAnswer, AFileThatMayNotBeReadIs403) {
  // When running as root, the test runs itself again as an ordinary user and passes only if that
  // run passes.
  if (::geteuid() == 0) {
    EXPECT_TRUE(testsupport::passes_as_user("FileAnswer.AFileThatMayNotBeReadIs403", testsupport::ordinary_user()));
    return;
  }
  testsupport::TempDir dir;
  std::string file = dir.write("lib/Alien/Clip 1.mp4", "v");
  // Mode 0 removes all permission bits, so opening the file is refused and the answer is 403.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  Request req = get("/mediaserver/3/Alien/Clip 1.mp4");
  Response res;
  serve_path(req, res, file);
  EXPECT_EQ(res.status, 403u);
  EXPECT_EQ(body_bytes(res), "403 Forbidden\n");
}

TEST(FileAnswer, DiskListingEscapesNamesAndLinks) {
  testsupport::TempDir dir;
  dir.write("lib/<b>.mp4", "x");
  dir.write("lib/.mp4", "x");
  dir.write("lib/c:x.mp4", "x");
  dir.write("lib/A#B/in.mp4", "x");
  dir.write("lib/it's \"q\" & é.mkv", "x");
  // The link points at the folder A#B, but it is listed without a trailing slash.
  ASSERT_EQ(::symlink("A#B", (dir.path() + "/lib/link").c_str()), 0);
  Request req = get("/mediaserver/1/");
  Response res;
  serve_path(req, res, dir.path() + "/lib");
  EXPECT_EQ(res.status, 200u);
  // Every entry in byte order, hidden ones too; "/" only after real folders.
  EXPECT_EQ(body_bytes(res),
            "<pre>\n"
            "<a href=\".mp4\">.mp4</a>\n"
            "<a href=\"%3Cb%3E.mp4\">&lt;b&gt;.mp4</a>\n"
            "<a href=\"A%23B/\">A#B/</a>\n"
            "<a href=\"./c:x.mp4\">c:x.mp4</a>\n"
            "<a href=\"it%27s%20%22q%22%20&amp;%20%C3%A9.mkv\">it&#39;s &#34;q&#34; &amp; é.mkv</a>\n"
            "<a href=\"link\">link</a>\n"
            "</pre>\n");
}

TEST(FileAnswer, UnsatisfiableRangesOnDisk) {
  testsupport::TempDir dir;
  std::string file = dir.write("f.bin", "0123456789abcdefghijkl");  // 22 bytes
  std::string empty = dir.write("empty.bin", "");
  struct Row {
    std::string path, range;
    unsigned status;
    std::string content_range, body;
  };
  const Row rows[] = {
      {file, "bytes=-0", 416, "bytes */22", "invalid range: failed to overlap\n"},
      {file, "bytes=22-", 416, "bytes */22", "invalid range: failed to overlap\n"},
      {file, "bytes=5-2", 416, "", "invalid range\n"},
      {file, "bytes=-5", 206, "bytes 17-21/22", "hijkl"},
      {file, "bytes=21-", 206, "bytes 21-21/22", "l"},
      {file, "bytes=0-100", 206, "bytes 0-21/22", "0123456789abcdefghijkl"},
      {file, "bytes=0-,0-", 200, "", "0123456789abcdefghijkl"},
      {empty, "bytes=0-", 416, "bytes */0", "invalid range: failed to overlap\n"},
      {empty, "bytes=-1", 416, "bytes */0", "invalid range: failed to overlap\n"},
  };
  for (const auto& r : rows) {
    Request req = get("/mediaserver/1/x", {{"Range", r.range}});
    Response res;
    serve_path(req, res, r.path);
    EXPECT_EQ(res.status, r.status) << r.range;
    EXPECT_EQ(res.headers.get("Content-Range"), r.content_range) << r.range;
    EXPECT_EQ(body_bytes(res), r.body) << r.range;
  }
}

TEST(FileAnswer, IfNoneMatchLists) {
  struct Row {
    const char* header;
    const char* etag;
    bool names;
  };
  // Comparison is weak: a leading W/ is ignored on either side, and "*" matches even an empty tag.
  // An unquoted member ends the list, so a match after it is never seen.
  const Row rows[] = {
      {"*", "", true},
      {"\"a1\"", "\"a1\"", true},
      {"W/\"a1\"", "\"a1\"", true},  // weak comparison
      {"\"a1\"", "W/\"a1\"", true},
      {"\"x\", \"a1\"", "\"a1\"", true},
      {" ,\t\"x\" ,\"a1\"", "\"a1\"", true},
      {"\"a1\"", "\"a2\"", false},
      {"\"a1\"", "", false},
      {"a1", "\"a1\"", false},           // an unquoted tag is no tag
      {"\"x\", garbage, \"a1\"", "\"a1\"", false},  // the list ends at the first bad member
      {"", "\"a1\"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(none_match_names(r.header, r.etag), r.names) << r.header << " / " << r.etag;
}

TEST(FileAnswer, HttpDates) {
  // 1136214245 seconds after the epoch formats as the fixed GMT date. Parsing accepts only the GMT
  // zone and returns nothing for empty input.
  EXPECT_EQ(http_date(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(parse_http_date("Mon, 02 Jan 2006 15:04:05 GMT"), 1136214245);
  EXPECT_EQ(parse_http_date("Mon, 02 Jan 2006 15:04:05 UTC"), std::nullopt);
  EXPECT_EQ(parse_http_date(""), std::nullopt);
}

TEST(FileAnswer, TypesThatCanCarryScript) {
  struct Row { const char* type; bool scriptable; };
  // The check ignores case and parameters. Every HTML, XHTML, SVG, XML, RSS and XSL type counts as
  // able to carry script; plain text, media, playlists, subtitles and an empty type do not.
  const Row rows[] = {
      {"text/html; charset=utf-8", true}, {"TEXT/HTML", true},           {"application/xhtml+xml", true},
      {"image/svg+xml", true},            {"text/xml; charset=utf-8", true}, {"application/xml", true},
      {"application/rss+xml", true},      {"text/xsl", true},            {"video/mp4", false},
      {"text/plain; charset=utf-8", false}, {"application/octet-stream", false}, {"image/png", false},
      {"application/vnd.apple.mpegurl", false}, {"text/vtt; charset=utf-8", false}, {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(scriptable_type(r.type), r.scriptable) << r.type;
}
