/*
 * Checks the slash-path helpers, UTF-8 decoding, trimming and printability, the strconv-style
 * number, bool and quoting functions, and the errno texts. Errors are values whose msg follows the
 * Go wording "func: parsing <quoted input>: reason", so expected texts are built with Quote
 * itself. The Getwd test changes the working folder and PWD, and returns to the start through a
 * descriptor opened beforehand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/utf8.hpp"
#include "support/support.hpp"

using namespace lib::text;
using testsupport::TempDir;

// Base strips trailing slashes before taking the last element, so "a/b.mp4/" has base "b.mp4". Dir
// cleans everything before the last slash, which is why it keeps "b.mp4" there. ExtWithDot starts
// at the last dot of the base, so ".." has extension ".".
TEST(Path, CleanBaseDirExt) {
  struct Row { const char* in; const char* clean; const char* base; const char* dir; const char* ext; };
  const Row rows[] = {
      {"", ".", ".", ".", ""},
      {"./", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"//", "/", "/", "/", ""},
      {"///a//b/", "/a/b", "b", "/a/b", ""},
      {"./store", "store", "store", ".", ""},
      {"a/../..", "..", "..", ".", "."},
      {"/../a", "/a", "a", "/", ""},
      {"/a/b/../../..", "/", "..", "/", "."},
      {"abc/..", ".", "..", "abc", "."},
      {"x.tar.gz", "x.tar.gz", "x.tar.gz", ".", ".gz"},
      {".nfo", ".nfo", ".nfo", ".", ".nfo"},
      {"a.", "a.", "a.", ".", "."},
      {"a.b/c", "a.b/c", "c", "a.b", ""},
      {"a/b.mp4/", "a/b.mp4", "b.mp4", "a/b.mp4", ""},
  };
  // Each row checks all four functions on the same input.
  for (const auto& r : rows) {
    EXPECT_EQ(Clean(r.in), r.clean) << r.in;
    EXPECT_EQ(Base(r.in), r.base) << r.in;
    EXPECT_EQ(Dir(r.in), r.dir) << r.in;
    EXPECT_EQ(ExtWithDot(r.in), r.ext) << r.in;
  }
}

// The result is cleaned and empty elements are skipped. A leading ".." is dropped at the root of
// an absolute path but kept in a relative one. Only all-empty input gives "" rather than ".".
TEST(Path, Join) {
  EXPECT_EQ(Join("./store", "db"), "store/db");
  EXPECT_EQ(Join("", "a"), "a");
  EXPECT_EQ(Join("a/", "/b"), "a/b");
  EXPECT_EQ(Join("a", "../../x"), "../x");
  EXPECT_EQ(Join("/lib", "../etc/passwd"), "/etc/passwd");
  EXPECT_EQ(Join("/", ".."), "/");
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
  EXPECT_EQ(Join("", ""), "");
}

// Both sides are cleaned first. Rel fails when one side is absolute and the other relative, or
// when the base starts with ".." that cannot be walked back.
TEST(Path, Rel) {
  struct Row { const char* base; const char* targ; const char* want; };
  const Row ok[] = {
      {"/a", "/a/b/c", "b/c"}, {"/a", "/a", "."},          {"/a/b", "/a", ".."},
      {"/a/b", "/c/d", "../../c/d"}, {"a/b", "a/b/../c", "../c"}, {"/x/./y/", "/x/y/z/", "z"},
      {"a", "../b", "../../b"},
  };
  for (const auto& r : ok) {
    auto got = Rel(r.base, r.targ);
    ASSERT_TRUE(got.has_value()) << r.base << " " << r.targ;
    EXPECT_EQ(*got, r.want) << r.base << " " << r.targ;
  }
  EXPECT_EQ(Rel("a", "/a").error().msg, "Rel: can't make /a relative to a");
  EXPECT_EQ(Rel("../a", "b").error().msg, "Rel: can't make b relative to ../a");
}

// The one containment rule of the stores, the folder listings and the file answer.
TEST(Path, ContainmentElementByElement) {
  struct Row {
    const char* root;
    const char* abs;
    const char* rel;  // nullptr: not inside
  };
  // Containment is decided by whole elements, not by string prefix, so "/media/films2" is outside
  // "/media/films". The path is cleaned before the check, so a ".." that climbs out is outside. An
  // absolute path is never inside a relative root, nor the reverse.
  const Row rows[] = {
      {"/media/films", "/media/films", "."},     {"/media/films", "/media/films/a", "a"},
      {"/media/films", "/media/films2", nullptr}, {"/media/films", "/media/film", nullptr},
      {"/media/films", "/media", nullptr},        {"/", "/etc", "etc"},
      {"/", "/", "."},                            {"/media/tv/", "/media/tv//a/./b", "a/b"},
      {"/media/films", "/media/films/../films2", nullptr},
      // Relative folders, as a library stored with a relative path has them.
      {"films", "films/a", "a"},                 {"films", "films2", nullptr},
      {".", "Alien", "Alien"},                   {".", "Alien/x", "Alien/x"},
      {".", "..", nullptr},                      {".", "../films", nullptr},
      {".", "/etc", nullptr},                    {"/media", "media/a", nullptr},
  };
  for (const auto& r : rows) {
    auto rel = RelInside(r.root, r.abs);
    EXPECT_EQ(rel.has_value(), r.rel != nullptr) << r.root << " " << r.abs;
    // IsInside must agree with whether RelInside found a relative path, for every row.
    EXPECT_EQ(IsInside(r.root, r.abs), r.rel != nullptr) << r.root << " " << r.abs;
    if (rel && r.rel) {
      EXPECT_EQ(*rel, r.rel) << r.root << " " << r.abs;
    }
  }

  struct Elements {
    const char* path;
    const char* seps;
    bool dotdot;
  };
  // Only a whole element equal to ".." counts, with elements split at any of the given separators,
  // so a backslash splits only when it is listed in seps.
  const Elements elements[] = {
      {"..", "/", true},          {"/a/../b", "/", true},      {"/a/..", "/", true},
      {"../a", "/", true},        {"/a..b/c", "/", false},     {"/...", "/", false},
      {"/a/..\\b", "/", false}, {"/a/..\\b", "/\\", true}, {"\\..\\", "/\\", true},
      {"", "/", false},           {"/", "/", false},           {"/a/.", "/", false},
  };
  for (const auto& e : elements) EXPECT_EQ(HasDotDot(e.path, e.seps), e.dotdot) << e.path << " " << e.seps;
}

// An absolute path is only cleaned, without using the working folder. A relative one is joined
// onto Getwd, and an empty one gives the working folder itself.
TEST(Path, AbsUsesWorkingFolder) {
  EXPECT_EQ(*Abs("/x/../y/"), "/y");
  auto wd = Getwd();
  ASSERT_TRUE(wd.has_value());
  EXPECT_EQ(*Abs("a/b"), Join(*wd, "a/b"));
  EXPECT_EQ(*Abs(""), *wd);
}

// Each piece keeps the separator at its end, so a trailing separator leaves a final empty piece.
// An empty separator splits after each UTF-8 sequence, and an invalid byte becomes its own piece.
TEST(Path, SplitAfter) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitAfter("/lib/a/lib/b", "/lib"), (V{"/lib", "/a/lib", "/b"}));
  EXPECT_EQ(SplitAfter("/tv", "/tv"), (V{"/tv", ""}));
  EXPECT_EQ(SplitAfter("", "x"), (V{""}));
  EXPECT_EQ(SplitAfter("a中\xff", ""), (V{"a", "中", "\xff"}));
}

// Separators are dropped, and two separators next to each other leave an empty piece between them.
TEST(Path, Split) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a b  c", " "), (V{"a", "b", "", "c"}));
  EXPECT_EQ(Split("24000/1001", "/"), (V{"24000", "1001"}));
  EXPECT_EQ(Split("", ":"), (V{""}));
  EXPECT_EQ(Split("x--y--", "--"), (V{"x", "y", ""}));
  EXPECT_EQ(Split("a中", ""), (V{"a", "中"}));
}

// For invalid input every byte decodes on its own as kRuneError with width 1, while a real encoded
// U+FFFD has width 3.
TEST(Utf8, DecodeRune) {
  struct Row { std::string in; std::vector<std::pair<char32_t, size_t>> runes; };
  const Row rows[] = {
      {"\xE4\xB8", {{kRuneError, 1}, {kRuneError, 1}}},
      {"\xED\xA0\x80", {{kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}}},
      {"\xC0\x80", {{kRuneError, 1}, {kRuneError, 1}}},
      {"\xF4\x90\x80\x80", {{kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}}},
      {"\xF0\x9F\x98", {{kRuneError, 1}, {kRuneError, 1}, {kRuneError, 1}}},
      {"\xEF\xBF\xBD", {{0xFFFD, 3}}},
      {"a\xE4\xB8\xAD", {{'a', 1}, {0x4E2D, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
  };
  for (const auto& r : rows) {
    std::string_view s = r.in;
    std::vector<std::pair<char32_t, size_t>> got;
    while (!s.empty()) {
      Rune x = decode_rune(s);
      got.emplace_back(x.r, x.width);
      // This relies on width never being zero for non-empty input; otherwise the loop would never
      // end.
      s.remove_prefix(x.width);
    }
    EXPECT_EQ(got, r.runes) << r.in;
  }
}

TEST(Utf8, TrimSpace) {
  // Unicode white space is trimmed at both ends, but the zero-width characters in the second case
  // are not space. Invalid bytes are not space either and stay.
  EXPECT_EQ(TrimSpace(" \t\n\v\f\r\u0085\u00a0x\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"), "x");
  EXPECT_EQ(TrimSpace("\ufeffx\u200b"), "\ufeffx\u200b");
  EXPECT_EQ(TrimSpace("\xff" "a\xff "), "\xff" "a\xff");
  EXPECT_EQ(TrimSpace("\u3000"), "");
  EXPECT_EQ(TrimSpace(""), "");
}

// ASCII space counts as printable, but the other spaces and separators tested do not, nor do
// control characters.
TEST(Utf8, IsPrint) {
  EXPECT_TRUE(is_print(' '));
  EXPECT_TRUE(is_print(0x4E2D));
  EXPECT_TRUE(is_print(0xFFFD));
  EXPECT_FALSE(is_print(0xAD));
  EXPECT_FALSE(is_print(0x2028));
  EXPECT_FALSE(is_print(0x3000));
  EXPECT_FALSE(is_print(0x7F));
  EXPECT_FALSE(is_print('\n'));
}

// A sign and leading zeros are accepted across the full int64 range. Whitespace, underscores, hex
// prefixes and non-ASCII digits are syntax errors, and one past either end is out of range.
// ParseInt puts its own name in the message.
TEST(Strconv, AtoiAndParseInt) {
  EXPECT_EQ(*Atoi("+80"), 80);
  EXPECT_EQ(*Atoi("-0"), 0);
  EXPECT_EQ(*Atoi("03"), 3);
  EXPECT_EQ(*Atoi("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*Atoi("-9223372036854775808"), INT64_MIN);
  const char* syntax[] = {"", " 3", "3.0", "0x10", "1_000", "+", "abc", "١"};
  for (auto s : syntax)
    EXPECT_EQ(Atoi(s).error().msg, "strconv.Atoi: parsing " + Quote(s) + ": invalid syntax") << s;
  EXPECT_EQ(Atoi("99999999999999999999").error().msg,
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
  EXPECT_EQ(Atoi("9223372036854775808").error().msg,
            "strconv.Atoi: parsing \"9223372036854775808\": value out of range");
  EXPECT_EQ(ParseInt("abc").error().msg, "strconv.ParseInt: parsing \"abc\": invalid syntax");
}

TEST(Strconv, ParseFloat) {
  struct Row {
    const char* in;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Underscores may only sit between digits, a hex float needs a p exponent, a value too small
  // becomes 0, and infinity is read without regard to case.
  const Row ok[] = {
      {"20.025000", 20.025},
      {"+1.5", 1.5},
      {"-5.5", -5.5},
      {".5", 0.5},
      {"5.", 5},
      {"1E-3", 0.001},
      {"1e+3", 1000},
      {"1_0", 10},
      {"1_0.2_5e1_0", 10.25e10},
      {"0x1p4", 16},
      {"0X1.8P1", 3},
      {"-0x_1p-1", -0.5},
      {"0x.8p1", 1},
      {"1e-400", 0},  // too small is 0, not an error
      {"inf", inf},
      {"+Inf", inf},
      {"-INFINITY", -inf},
      {"23.98", 23.98},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& r : ok) {
    auto v = ParseFloat(r.in);
    ASSERT_TRUE(v) << r.in << ": " << v.error().msg;
    EXPECT_EQ(*v, r.want) << r.in;
  }
  // value() is used because these must succeed. NaN matches in any case but takes no sign.
  for (const char* s : {"nan", "NaN", "nAn"}) EXPECT_TRUE(std::isnan(ParseFloat(s).value())) << s;
  const char* syntax[] = {"",     " 1",  "1 ",    "1.2.3", "e5",    "1e",   "1e+",  ".",    "0x10",  "0x",
                          "0xp1", "_1",  "1_",    "1__0",  "1_.5",  "1._5", "+nan", "-nan", "infi",  "infinit",
                          "1,5",  "nan1", "٣",    "0b101", "1e5x",  "++1",  "0x1q4", "1p4",  "inf inity"};
  for (auto s : syntax)
    EXPECT_EQ(ParseFloat(s).error().msg, "strconv.ParseFloat: parsing " + Quote(s) + ": invalid syntax") << s;
  // A value just past the largest double, or an exponent too large, is an out-of-range error
  // rather than infinity.
  for (auto s : {"1e400", "-1e400", "0x1p2000", "1.7976931348623159e308"})
    EXPECT_EQ(ParseFloat(s).error().msg, "strconv.ParseFloat: parsing " + Quote(s) + ": value out of range") << s;
}

// ParseFloat32 still names ParseFloat in its messages. A value that fits a double but not a float
// is out of range.
TEST(Strconv, ParseFloat32RoundsOnceToFloat) {
  struct Row {
    const char* in;
    float want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Row ok[] = {
      {"7.8", 7.8f},  // 7.800000190734863 once widened
      {"+603", 603},
      {"0x1p3", 8},
      {"1e-50", 0},  // too small is 0, not an error
      {"3.4028234e38", 3.4028234e38f},
      {"-Inf", -inf},
      // Halfway between two floats by less than a double's precision: rounding through a
      // double first would go to the even neighbour below.
      {"1.00000005960464477550", 1.0000001f},
  };
  for (const auto& r : ok) {
    auto v = ParseFloat32(r.in);
    ASSERT_TRUE(v) << r.in << ": " << v.error().msg;
    EXPECT_EQ(*v, r.want) << r.in;
  }
  // Widening a float to double is exact, so this shows the float nearest to 7.8.
  EXPECT_EQ(static_cast<double>(ParseFloat32("7.8").value()), 7.800000190734863);
  EXPECT_TRUE(std::isnan(ParseFloat32("NaN").value()));
  for (auto s : {"1e39", "-3.5e38", "1e400"})
    EXPECT_EQ(ParseFloat32(s).error().msg, "strconv.ParseFloat: parsing " + Quote(s) + ": value out of range") << s;
  for (auto s : {" 7", "7 ", "", "nan(1)", "1,5"})
    EXPECT_EQ(ParseFloat32(s).error().msg, "strconv.ParseFloat: parsing " + Quote(s) + ": invalid syntax") << s;
}

// Only 1, 0, t, T, f, F and true or false in all lower case, all upper case, or with only a
// capital first letter are accepted.
TEST(Strconv, ParseBoolTakesTwelveWords) {
  for (auto s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(s), true) << s;
  for (auto s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(s), false) << s;
  for (auto s : {"yes", "no", "", " true", "tRUE", "TrUe", "01", "y"})
    EXPECT_EQ(ParseBool(s).error().msg, "strconv.ParseBool: parsing " + Quote(s) + ": invalid syntax") << s;
}

TEST(Strconv, Quote) {
  EXPECT_EQ(Quote("a\u3000b"), "\"a\\u3000b\"");
  EXPECT_EQ(Quote("x\xffy"), "\"x\\xffy\"");
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("中文 \"q\" \\"), "\"中文 \\\"q\\\" \\\\\"");
  EXPECT_EQ(Quote("\a\b\f\n\r\t\v\x01\x7f"), "\"\\a\\b\\f\\n\\r\\t\\v\\x01\\x7f\"");
  EXPECT_EQ(Quote("\u00ad\U000E0001"), "\"\\u00ad\\U000e0001\"");
}

// sys_error builds "op path: text" and sets kind from the errno. errno_text gives lower-case texts
// and falls back to "errno N" for numbers it has no text for, including 0.
TEST(Errors, SystemTexts) {
  EXPECT_EQ(lib::sys_error("open", "/x", ENOENT).msg, "open /x: no such file or directory");
  EXPECT_EQ(lib::sys_error("open", "/x", ENOENT).kind, lib::ErrKind::NotExist);
  const std::pair<int, const char*> rows[] = {
      {ENOTDIR, "not a directory"},
      {EACCES, "permission denied"},
      {ENAMETOOLONG, "file name too long"},
      {EADDRINUSE, "address already in use"},
      {ENOTEMPTY, "directory not empty"},
      {118, "not a XENIX named type file"},  // an upper-case word after the first letter stays
      {ESTALE, "stale NFS file handle"},     // the three whose glibc text is another
      {EDOTDOT, "RFS specific error"},
      {133, "errno 133"},
      {0, "errno 0"},  // numbers without a text
      {41, "errno 41"},
      {58, "errno 58"},
      {4000, "errno 4000"},
  };
  for (const auto& [e, want] : rows) EXPECT_EQ(lib::errno_text(e), want) << e;
}

// Getwd is expected to return PWD only when it is absolute and names the same folder as ".";
// otherwise it returns the physical path.
TEST(Path, GetwdPrefersAMatchingPwd) {
  TempDir d;
  const std::string real = d.mkdir("real");
  ASSERT_EQ(::symlink("real", d.join("link").c_str()), 0);
  // Opened before any chdir so the test can return with fchdir even after its working folder is
  // deleted.
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  const char* old_pwd = std::getenv("PWD");
  const std::string saved_pwd = old_pwd ? old_pwd : "";

  ASSERT_EQ(::chdir(d.join("link").c_str()), 0);
  char phys[4096];
  // realpath gives the physical form of the folder, since the temporary folder may itself lie
  // behind a symlink.
  ASSERT_NE(::realpath(real.c_str(), phys), nullptr);
  struct Row {
    std::string pwd;
    std::string want;
  };
  const Row rows[] = {
      {d.join("link"), d.join("link")},  // entered through the link: the link's path
      {real, real},
      {"link", phys},                    // not absolute
      {d.path(), phys},                  // another folder
      {d.join("none"), phys},
  };
  for (const auto& r : rows) {
    ::setenv("PWD", r.pwd.c_str(), 1);
    auto wd = Getwd();
    ASSERT_TRUE(wd.has_value()) << r.pwd;
    EXPECT_EQ(*wd, r.want) << r.pwd;
  }
  ::unsetenv("PWD");
  // With PWD unset, Abs joins onto the physical working folder.
  EXPECT_EQ(*Abs("x/../y"), std::string(phys) + "/y");

  // A working folder that was deleted has no name any more.
  const std::string gone = d.mkdir("gone");
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  // Once the working folder is removed, Getwd fails, and so does Abs for a relative path. An
  // absolute path still works because it needs no working folder.
  EXPECT_EQ(Getwd().error().msg, "getwd: no such file or directory");
  EXPECT_EQ(Abs("a").error().msg, "getwd: no such file or directory");
  EXPECT_EQ(*Abs("/a/./b"), "/a/b");

  ASSERT_EQ(::fchdir(home), 0);
  ::close(home);
  // If PWD was unset to begin with, it stays unset from the unsetenv above.
  if (old_pwd) ::setenv("PWD", saved_pwd.c_str(), 1);
}
