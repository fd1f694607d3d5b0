// An independent reader checks what the writer produces: Debian's Python parses each text
// strictly as UTF-8 JSON and compares every value and the order of every object's keys with
// an expectation written here in Python. And the reader against reference output of the wire
// form: request bodies read as the reference reads them (reference/requests.txt, made by
// tests/lib/json/reference/oracle.go).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.hpp"
#include "models/records.hpp"
#include "support/support.hpp"

namespace {

// One check for the Python script: label names it in failure output, text is the JSON under test
// and want is evaluated as Python to give the expected value.
struct Case {
  std::string label;
  std::string text;   // our output
  std::string want;   // a Python expression
  // When set, the script reads integers as floats and compares each number by its eight
  // little-endian bytes, so -0.0 and 0.0 differ and 1 matches 1.0.
  bool number = false;  // compare as doubles, bit for bit
};

// Writes every byte as a \xHH escape inside a Python bytes literal, so quotes, backslashes, NULs
// and invalid UTF-8 reach the script unaltered; "a" becomes b'\x61'.
std::string py_bytes(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "b'";
  for (unsigned char c : s) {
    out += "\\x";
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  out += "'";
  return out;
}

// Gives the expectation as the double's exact bit pattern, rebuilt in Python via struct, so no
// decimal rounding enters it; 1.0 becomes the integer 4607182418800017408.
std::string double_bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return std::string("struct.unpack('<d', struct.pack('<Q', ") + std::to_string(u) + "))[0]";
}

std::string text_of(const std::string& s) { return lib::json::to_json(s); }

std::vector<Case> cases() {
  std::vector<Case> c;
  // Texts decode to what was written.
  c.push_back({"html", text_of("<a&b>"), "'<a&b>'"});
  c.push_back({"quotes", text_of("\"\\\n\r\t"), R"('"\\\n\r\t')"});
  // The explicit length keeps the trailing NUL byte, where a plain literal would end the string.
  c.push_back({"controls", text_of(std::string("\x01\x08\x0c\x1f\0", 5)), R"('\x01\x08\x0c\x1f\x00')"});
  c.push_back({"delete", text_of("\x7f"), R"('\x7f')"});
  c.push_back({"separators", text_of("\u2028\u2029"), R"('\u2028\u2029')"});
  c.push_back({"chinese", text_of("全部音乐 默认"), "'全部音乐 默认'"});
  c.push_back({"astral", text_of("\xf0\x9f\x98\x80"), R"('\U0001F600')"});
  // The expectations here require one U+FFFD per byte of an invalid, cut, surrogate or overlong
  // sequence: two bytes give two, three give three.
  c.push_back({"bad byte", text_of("a\xff"), R"('a\ufffd')"});
  c.push_back({"cut sequence", text_of("\xe4\xb8"), R"('\ufffd' * 2)"});
  c.push_back({"surrogate", text_of("\xed\xa0\x80"), R"('\ufffd' * 3)"});
  c.push_back({"overlong", text_of("\xc0\x80"), R"('\ufffd' * 2)"});

  // Numbers read back as the same double.
  const double doubles[] = {static_cast<double>(7.3f), 1, 0.1, 1e-6, 1e-7, 1.5e-10, 5e-324, 1e20, 1e21,
                            DBL_MAX, 9223372036854775808.0, std::nextafter(1e21, 0.0), -0.0, 29.97,
                            2.2250738585072014e-308, 123456789.125};
  for (double d : doubles) {
    models::RequestTranscodes req;  // an optional member, written also when 0
    req.startTimeTicks = d;
    const std::string t = lib::json::to_json(req);
    // The label carries the written text, so a failure shows which form was produced.
    c.push_back({"double " + t, t, "O(('startTimeTicks', " + double_bits(d) + "))", true});
  }
  models::SystemStatistic ints;
  ints.mangaCount = std::numeric_limits<int64_t>::min();
  ints.userTotal = std::numeric_limits<int64_t>::max();
  // The int64 extremes are compared as exact Python integers, not as doubles.
  c.push_back({"int64 limits", lib::json::to_json(ints),
               "O(('mangaCount', -9223372036854775808), ('userTotal', 9223372036854775807))"});

  // Records: keys in wire order, values as written.
  models::SearchPostsInfo post;
  post.cover = "GV1.jpg";
  post.date = "2020-01-02";
  post.episodeCount = 3;
  post.genreStr = "剧情,动作";
  post.id = "GV1";
  post.mediaId = 1;
  post.mediapath = "/1/电影 <1>.mkv";
  post.playUrl = "/mediaserver/1/%E7%94%B5.mkv";
  post.title = "T&T";
  post.type = "movie";
  post.voteAverage = static_cast<double>(7.3f);
  post.dirPath = "/1";
  models::ResponseSearchIDData detail;
  detail.posts = post;
  detail.subtitles = std::vector<models::Subtitle>{{"默认", "/transcodes/u/index.srt"}};
  // Unset lists appear as None, posts keeps SearchItem's keys with dirPath last, and voteAverage
  // expects 7.3 rounded to single precision and then widened.
  c.push_back({"search detail", models::ok_body(detail), R"(O(('success', True), ('data', O(
      ('collections', None), ('episodes', None), ('parents', None),
      ('posts', O(('cover', 'GV1.jpg'), ('date', '2020-01-02'), ('episodeCount', 3), ('genreStr', '剧情,动作'),
                  ('genres', None), ('id', 'GV1'), ('mediaId', 1), ('mediapath', '/1/电影 <1>.mkv'),
                  ('playUrl', '/mediaserver/1/%E7%94%B5.mkv'), ('tags', None), ('title', 'T&T'),
                  ('type', 'movie'), ('voteAverage', struct.unpack('f', struct.pack('f', 7.3))[0]),
                  ('dirPath', '/1'))),
      ('seasons', None),
      ('subtitles', [O(('name', '默认'), ('url', '/transcodes/u/index.srt'))])))))"});

  models::MusicInfo music;
  music.name = "全部音乐";
  // The empty third text of the first item is left out, and the default second item writes as an
  // empty object.
  music.musics = std::vector<models::MusicItem>{{"a\u2028b", "/2/a.mp3", "", "/mediaserver/2/a.mp3"}, {}};
  c.push_back({"music", models::ok_body(music), R"(O(('success', True), ('data', O(
      ('musics', [O(('name', 'a\u2028b'), ('path', '/2/a.mp3'), ('url', '/mediaserver/2/a.mp3')), O()]),
      ('name', '全部音乐')))))"});

  models::ResponseUsersData users;
  users.total = 2;
  models::User admin;
  admin.id = 1;
  admin.level = "admin";
  admin.name = "admin";
  admin.time = "2024-01-02 03:04:05";
  models::User plain;
  plain.displayName = "张三";
  plain.id = 2;
  plain.name = "zs";
  users.users = std::vector<models::User>{admin, plain};
  // The second user has no level or time, so those keys are absent from its object rather than
  // empty.
  c.push_back({"users", models::ok_body(users), R"(O(('success', True), ('data', O(('total', 2), ('users', [
      O(('id', 1), ('level', 'admin'), ('name', 'admin'), ('time', '2024-01-02 03:04:05')),
      O(('displayName', '张三'), ('id', 2), ('name', 'zs'))])))))"});

  models::Encodingsettings enc;
  enc.ffmpeg = "ffmpeg";
  // hwaccels is present but empty and must be written as [], while the unset videoEncodecs becomes
  // None.
  enc.hwaccels.emplace();
  enc.maxThreads = 8;
  c.push_back({"encoding settings", lib::json::to_json(enc),
               "O(('ffmpeg', 'ffmpeg'), ('hwaccels', []), ('maxThreads', 8), ('videoEncodecs', None))"});

  c.push_back({"channels", lib::json::to_json(std::vector<models::IptvItem>{{"", "CCTV-1", "央视", "http://h/1.m3u8?a=1&b=2"}}),
               "[O(('name', 'CCTV-1'), ('title', '央视'), ('url', 'http://h/1.m3u8?a=1&b=2'))]"});
  c.push_back({"empty reply", models::ok_body(models::ResponseMediasIndexData{}), "O(('success', True), ('data', O()))"});
  // An empty lib::json::List counts as absent, so the data member is written as null.
  c.push_back({"absent list", models::ok_body(lib::json::List<models::LiveItem>{}), "O(('success', True), ('data', None))"});
  c.push_back({"texts", models::ok_body(std::vector<std::string>{"u1", "u2"}), "O(('success', True), ('data', ['u1', 'u2']))"});
  c.push_back({"failure", models::fail_body("名称不能为空 <x>"), "O(('code', -1), ('msg', '名称不能为空 <x>'))"});
  // With empty text msg is left out and only code remains.
  c.push_back({"failure without text", models::fail_body(""), "O(('code', -1),)"});
  return c;
}

}  // namespace

TEST(Golden, IndependentParserAgrees) {
  const std::string python = "/usr/bin/python3";
  // The test is skipped, not failed, on hosts without this interpreter.
  if (!testsupport::exists(python)) GTEST_SKIP() << "no " << python;
  // O and hook both turn an object into a tag and its ordered key-value pairs, so key order is
  // part of the comparison; strict decoding makes any invalid UTF-8 in the output a parse failure.
  std::string script = R"(import json, struct, sys
def O(*pairs): return ('{}', list(pairs))
def hook(pairs): return ('{}', list(pairs))
def bits(x):
    if isinstance(x, tuple): return (x[0], [(k, bits(v)) for k, v in x[1]])
    if isinstance(x, list): return [bits(v) for v in x]
    return struct.pack('<d', x)
fails = 0
def check(label, text, want, number):
    global fails
    try:
        got = json.loads(text.decode('utf-8', 'strict'), object_pairs_hook=hook,
                         parse_int=float if number else int)
    except Exception as e:
        print(label, 'does not parse:', e); fails += 1; return
    if (bits(got) != bits(want)) if number else (got != want):
        print(label, 'got', repr(got), 'want', repr(want)); fails += 1
)";
  // One check call per case; label and text travel as bytes literals, while want is spliced in as
  // Python source.
  for (const auto& k : cases()) {
    script += "check(" + py_bytes(k.label) + ".decode(), " + py_bytes(k.text) + ", " + k.want + ", " +
              (k.number ? "True" : "False") + ")\n";
  }
  // A nonzero exit status marks any failure; the mismatch lines the script prints show up in the
  // assertion message.
  script += "sys.exit(1 if fails else 0)\n";
  testsupport::TempDir dir;
  const auto path = dir.write("golden.py", script);
  const auto r = testsupport::run({python, path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

namespace {

// A lone "-" stands for an empty body; otherwise each pair of hex digits becomes one byte, "7b7d"
// giving "{}", and an odd trailing digit is dropped.
std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Decodes a body into a fresh R and writes it again, or yields "ERR" when decoding fails, the same
// token the reference lines use for a rejected body.
template <class R>
std::string read_and_write(const std::string& body) {
  R r;
  return lib::json::decode_body(body, r) ? lib::json::to_json(r) : "ERR";
}

}  // namespace

TEST(Golden, RequestsReadAsTheReferenceReadsThem) {
  // Maps each record name that may appear in the reference file to its reader; any other name
  // fails the test.
  const std::map<std::string, std::function<std::string(const std::string&)>> records = {
      {"RequestSearch", read_and_write<models::RequestSearch>},
      {"RequestTranscodes", read_and_write<models::RequestTranscodes>},
      {"RequestMediasIndex", read_and_write<models::RequestMediasIndex>},
  };
  const std::string path = testsupport::source_dir() + "/tests/models/reference/requests.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  bool any = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // "d <record> <hex body> <the record written again, or ERR>"
    const size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
    // The line must start with "d " and contain at least three spaces.
    ASSERT_TRUE(line[0] == 'd' && a == 1 && c != std::string::npos) << line;
    const auto it = records.find(line.substr(a + 1, b - a - 1));
    ASSERT_NE(it, records.end()) << line;
    const std::string body = unhex(line.substr(b + 1, c - b - 1));
    EXPECT_EQ(it->second(body), line.substr(c + 1)) << it->first << " " << body;
    any = true;
  }
  // Without this, an empty or comment-only file would pass without checking anything.
  EXPECT_TRUE(any) << path << " is empty";
}
