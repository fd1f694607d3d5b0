// The generic codec on small records of its own: member forms, numbers, key matching,
// null rules, type errors and the framing of bodies and stored texts.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "lib/json/codec.hpp"

namespace t {

using lib::json::Enum;
using lib::json::List;
using lib::json::Nullable;
using lib::json::RawJson;

// Tag type that makes Colour its own Enum; the tests below assign it from a string, compare it
// with one, and see it written as a JSON string.
struct ColourTag {};
using Colour = Enum<ColourTag>;

// A nested record for the optional and list members of Forms; with both members at their zero
// values it is written as {}.
struct Inner {
  std::string name;
  int64_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (name, n))

struct Forms {
  bool flag = false;
  Colour colour;
  double f = 0;
  List<int64_t> ids;
  std::optional<Inner> inner;
  List<Inner> items;
  int64_t n = 0;
  Nullable<std::string> need;
  std::optional<int64_t> on;
  std::optional<std::string> os;
  std::string s;
};
// Members are written in the order listed here, as the "filled" row of MemberForms shows: flag,
// colour, f, ids, and so on.
BOOST_DESCRIBE_STRUCT(Forms, (), (flag, colour, f, ids, inner, items, n, need, on, os, s))

struct Base {
  std::string a;
  int64_t b = 0;
};
BOOST_DESCRIBE_STRUCT(Base, (), (a, b))

struct Derived : Base {
  std::string c;
};
// Naming Base as a base makes a and b part of Derived's members, and BasesComeFirst shows them
// written before c.
BOOST_DESCRIBE_STRUCT(Derived, (Base), (c))

struct Holder {
  std::optional<Derived> d;
  std::optional<Base> b;
};
// d holds a record with a base and b a plain one, so ComposedRecordsAreReadAfresh can show how
// each reads a second value for the same member.
BOOST_DESCRIBE_STRUCT(Holder, (), (d, b))

struct Num {
  double d = 0;
  std::optional<double> od;
  int64_t i = 0;
};
// od is optional, so a value set there is written even when it is zero; num() relies on this to
// print any double.
BOOST_DESCRIBE_STRUCT(Num, (), (d, od, i))

struct Text {
  std::string s;
  List<std::string> l;
};
BOOST_DESCRIBE_STRUCT(Text, (), (s, l))

struct Env {
  int64_t code = 0;
  std::optional<RawJson> data;
};
// data keeps the value under "data" as rewritten text rather than as typed members;
// RawValuesAreReadAsGenericValues shows its form.
BOOST_DESCRIBE_STRUCT(Env, (), (code, data))

// A key that is a C++ keyword.
struct Keyword {
  int64_t default_ = 0;
  std::string x_;
  std::string _;
};
// One trailing underscore is dropped from the key, so default_ and x_ map to "default" and "x",
// while the bare _ stays "_".
BOOST_DESCRIBE_STRUCT(Keyword, (), (default_, x_, _))

}  // namespace t

using lib::json::decode_body;
using lib::json::from_json;
using lib::json::List;
using lib::json::RawJson;
using lib::json::to_json;

namespace {

// d and i are zero and so left out; only od appears. For 0.5 the text is {"od":0.5}, and substr(6,
// 10 - 7) cuts away the six characters of {"od": and the closing brace to leave "0.5".
std::string num(double d) {
  t::Num n;
  n.od = d;
  std::string s = to_json(n);
  // {"od":X}
  return s.substr(6, s.size() - 7);
}

}  // namespace

TEST(JsonWrite, MemberForms) {
  struct Row {
    const char* what;
    t::Forms v;
    const char* want;
  };
  std::vector<Row> rows;
  // With nothing set, only the List and Nullable members appear, each as null; plain members at
  // zero and absent optionals are left out.
  rows.push_back({"empty", {}, R"({"ids":null,"items":null,"need":null})"});
  {
    t::Forms f;
    // emplace() makes the list present but empty, which writes [] instead of the null an absent
    // List gives.
    f.ids.emplace();
    f.items = std::vector<t::Inner>{};
    f.need = "";
    // A present optional is written even at zero, unlike the plain n, which is left out at 0.
    f.on = 0;
    f.os = "";
    rows.push_back({"present but empty", f, R"({"ids":[],"items":[],"need":"","on":0,"os":""})"});
  }
  {
    t::Forms f;
    // A present but default Inner is written as {}, because none of its own members is set.
    f.inner.emplace();
    f.items = std::vector<t::Inner>{{}, {"x", 2}};
    rows.push_back({"nested records", f, R"({"ids":null,"inner":{},"items":[{},{"name":"x","n":2}],"need":null})"});
  }
  {
    t::Forms f;
    f.flag = true;
    f.colour = "red";
    f.f = 0.5;
    f.ids = std::vector<int64_t>{1, -2};
    f.n = -7;
    f.need = "y";
    f.s = "z";
    rows.push_back({"filled", f,
                    R"({"flag":true,"colour":"red","f":0.5,"ids":[1,-2],"items":null,"n":-7,"need":"y","s":"z"})"});
  }
  {
    t::Forms f;
    f.f = -0.0;  // equal to 0, so empty
    rows.push_back({"negative zero member", f, R"({"ids":null,"items":null,"need":null})"});
  }
  for (const auto& r : rows) EXPECT_EQ(to_json(r.v), r.want) << r.what;
}

TEST(JsonWrite, BasesComeFirst) {
  t::Derived d;
  d.a = "1";
  d.b = 2;
  d.c = "3";
  // The base members a and b come before the derived c, in their declared order.
  EXPECT_EQ(to_json(d), R"({"a":"1","b":2,"c":"3"})");
  // Derived has no List or Nullable member, so with nothing set no key is written at all.
  EXPECT_EQ(to_json(t::Derived{}), "{}");
  t::Derived only_own;
  only_own.c = "x";
  EXPECT_EQ(to_json(only_own), R"({"c":"x"})");
}

TEST(JsonWrite, TopLevelValues) {
  EXPECT_EQ(to_json(int64_t{0}), "0");
  EXPECT_EQ(to_json(false), "false");
  EXPECT_EQ(to_json(std::string()), R"("")");
  EXPECT_EQ(to_json(std::vector<std::string>{}), "[]");
  // An absent List writes null at the top level too, while an empty std::vector writes [].
  EXPECT_EQ(to_json(List<std::string>{}), "null");
  EXPECT_EQ(to_json(std::vector<t::Inner>{{"<", 1}}), R"([{"name":"\u003c","n":1}])");
  // An empty RawJson writes null; a filled one has its text copied as it stands.
  EXPECT_EQ(to_json(RawJson{}), "null");
  EXPECT_EQ(to_json(RawJson{R"({"a":1})"}), R"({"a":1})");
}

TEST(JsonWrite, EscapeHtmlSwitch) {
  t::Text v;
  v.s = "<a&b>\u2028";
  EXPECT_EQ(to_json(v), R"({"s":"\u003ca\u0026b\u003e\u2028","l":null})");
  // The second argument false turns off HTML escaping of < & >, but U+2028 stays escaped in both
  // forms.
  EXPECT_EQ(to_json(v, false), R"({"s":"<a&b>\u2028","l":null})");
}

TEST(JsonWrite, Numbers) {
  // Widening 7.3f gives the float's exact value, whose shortest double text is 7.300000190734863,
  // not 7.3.
  const double float73 = static_cast<double>(7.3f);
  struct Row {
    double in;
    const char* want;
  };
  // Plain decimal form is used from 1e-6 up to just below 1e21, and exponent form outside that
  // range. 2^63 is printed as 9223372036854776000 because the shortest digits that read back are
  // padded with zeros. Negative zero keeps its sign as "-0".
  const Row rows[] = {
      {float73, "7.300000190734863"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {9223372036854775808.0, "9223372036854776000"},
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {123e5, "12300000"},
  };
  for (const auto& r : rows) EXPECT_EQ(num(r.in), r.want) << r.want;

  t::Num n;
  // The int64 extremes are written digit for digit, not through a double.
  n.i = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(to_json(n), R"({"i":-9223372036854775808})");
  n.i = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(to_json(n), R"({"i":9223372036854775807})");
}

TEST(JsonWrite, NonFiniteNumbersFail) {
  // NaN and both infinities are rejected, whether they sit in a plain member or an optional one.
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (double d : bad) {
    t::Num n;
    n.d = d;
    EXPECT_THROW(to_json(n), lib::json::write_error);
    t::Num o;
    o.od = d;
    // The same failure inside a list element ends the whole write with write_error.
    EXPECT_THROW(to_json(std::vector<t::Num>{o}), lib::json::write_error);
    // Nothing half-written stays in the caller's text.
    std::string out = "kept";
    // The first element writes as {} and the second throws; out must still read "kept", so
    // append_json leaves its target as it was when it fails.
    EXPECT_THROW(lib::json::append_json(out, std::vector<t::Num>{{}, o}), lib::json::write_error);
    EXPECT_EQ(out, "kept");
  }
}

TEST(JsonRead, KeysMatchExactlyThenWithoutCase) {
  struct Row {
    const char* body;
    const char* s;
  };
  // Rows: "SORT" is a different key and does not match s. A key inside a nested object does not
  // fill the top-level s, and "s " with a trailing space matches nothing, so both leave s empty.
  const Row rows[] = {
      {R"({"s":"a"})", "a"},
      {R"({"S":"a"})", "a"},
      {R"({"S":"a","s":"b"})", "b"},
      {R"({"s":"b","S":"a"})", "a"},  // the later one wins, exact or not
      {R"({"SORT":"x","s":"y","S":"z"})", "z"},
      {R"({"ſ":"a"})", ""},  // only ASCII letters fold
      {R"({"x":{"s":"deep"},"s ":"no"})", ""},
  };
  for (const auto& r : rows) {
    t::Text v;
    ASSERT_TRUE(decode_body(r.body, v)) << r.body;
    EXPECT_EQ(v.s, r.s) << r.body;
  }
}

TEST(JsonKeys, OneTrailingUnderscoreIsNotPartOfTheKey) {
  t::Keyword k;
  k.default_ = 1;
  k.x_ = "a";
  k._ = "b";
  EXPECT_EQ(to_json(k), R"({"default":1,"x":"a","_":"b"})");
  // "DEFAULT" matches without case; "default_" matches no key, because the key is "default", so
  // its 9 is ignored.
  ASSERT_TRUE(from_json(R"({"DEFAULT":2,"x":"c","_":"d","default_":9})", k));
  EXPECT_EQ(k.default_, 2);
  EXPECT_EQ(k.x_, "c");
  EXPECT_EQ(k._, "d");
  auto bad = from_json(R"({"default":"1"})", k);
  ASSERT_FALSE(bad);
  // The error names the JSON key "default", not the C++ member default_.
  EXPECT_EQ(bad.error().msg, R"(invalid JSON value for "default": want an integer, got a string)");
}

TEST(JsonRead, LastDuplicateWins) {
  // Keys that differ in case are read in document order. (Exact repeats of one key are
  // folded by the parser into the place of the first; see the reader's notes.)
  t::Base b;
  // "A" and then "a" both fill a, so the later "2" stays; the same holds for "b" and then "B".
  ASSERT_TRUE(decode_body(R"({"A":"1","a":"2","b":1,"B":2})", b));
  EXPECT_EQ(b.a, "2");
  EXPECT_EQ(b.b, 2);
  // The two "a" keys fold into one, yet the value of the later one is the one read.
  ASSERT_TRUE(decode_body(R"({"a":"1","b":3,"a":"2"})", b));
  EXPECT_EQ(b.a, "2");
}

TEST(JsonRead, NullAndOptionalMembers) {
  struct Row {
    const char* body;
    bool os_present;
    std::string os;
    bool need_present;
    bool ids_present;
    size_t ids_size;
  };
  // null is read like an absent key for optionals, Nullable and List alike, while "" and [] count
  // as present. In the last row the two "os" keys fold, and the null that comes later leaves os
  // absent.
  const Row rows[] = {
      {"{}", false, "", false, false, 0},
      {R"({"os":null,"need":null,"ids":null})", false, "", false, false, 0},
      {R"({"os":"","need":"","ids":[]})", true, "", true, true, 0},
      {R"({"os":"x","ids":[1,2]})", true, "x", false, true, 2},
      {R"({"os":"x","os":null})", false, "", false, false, 0},
  };
  for (const auto& r : rows) {
    t::Forms f;
    ASSERT_TRUE(decode_body(r.body, f)) << r.body;
    EXPECT_EQ(f.os.has_value(), r.os_present) << r.body;
    if (f.os) {
      EXPECT_EQ(*f.os, r.os) << r.body;
    }
    EXPECT_EQ(f.need.has_value(), r.need_present) << r.body;
    EXPECT_EQ(f.ids.has_value(), r.ids_present) << r.body;
    if (f.ids) {
      EXPECT_EQ(f.ids->size(), r.ids_size) << r.body;
    }
  }
}

TEST(JsonRead, NullLeavesPlainMembersAndFillsListItemsWithZero) {
  // A later case variant of a key meets the member already filled; null keeps it.
  t::Forms f;
  // Every key appears a second time in upper case with null; the tests below show that each member
  // keeps its first value.
  ASSERT_TRUE(decode_body(R"({"s":"a","n":3,"flag":true,"colour":"c","f":1.5,)"
                          R"("S":null,"N":null,"FLAG":null,"COLOUR":null,"F":null})",
                          f));
  EXPECT_EQ(f.s, "a");
  EXPECT_EQ(f.n, 3);
  EXPECT_TRUE(f.flag);
  EXPECT_EQ(f.colour, "c");
  EXPECT_EQ(f.f, 1.5);

  // A null list item becomes the item type's zero value: 0 for an integer, a default Inner for a
  // record.
  ASSERT_TRUE(decode_body(R"({"ids":[1,null,2],"items":[null,{"n":1}]})", f));
  EXPECT_EQ(*f.ids, (std::vector<int64_t>{1, 0, 2}));
  ASSERT_EQ(f.items->size(), 2u);
  EXPECT_EQ((*f.items)[0].n, 0);
  EXPECT_EQ((*f.items)[1].n, 1);

  t::Text txt;
  ASSERT_TRUE(decode_body(R"({"l":["a",null]})", txt));
  EXPECT_EQ(*txt.l, (std::vector<std::string>{"a", ""}));

  t::Forms g;
  g.s = "kept";
  // A body that is just null resets the record to its defaults, clearing s, unlike a null member.
  ASSERT_TRUE(decode_body("null", g));
  EXPECT_EQ(g.s, "") << "a body of null is an empty record";
}

TEST(JsonRead, NumbersAndTypes) {
  struct Row {
    const char* body;
    bool ok;
    const char* error = "";
  };
  // An integer member refuses any fraction or exponent, even 1.0 or 1e2, and anything outside
  // int64, including 1e400. A double member takes integers beyond int64. Overflowing numbers under
  // unknown keys are skipped. An exponent too large for the parser itself fails before the reader
  // looks at the member.
  const Row rows[] = {
      {R"({"i":-0})", true},
      {R"({"i":9223372036854775807})", true},
      {R"({"i":-9223372036854775808})", true},
      {R"({"i":1.0})", false, R"(invalid JSON value for "i": want an integer, got a number with a fraction or exponent)"},
      {R"({"i":1e2})", false, R"(invalid JSON value for "i": want an integer, got a number with a fraction or exponent)"},
      {R"({"i":9223372036854775808})", false, R"(invalid JSON value for "i": want an integer, got an integer out of range)"},
      {R"({"i":-9223372036854775809})", false, R"(invalid JSON value for "i": want an integer, got an integer out of range)"},
      {R"({"i":1e400})", false, R"(invalid JSON value for "i": want an integer, got an integer out of range)"},
      {R"({"i":"1"})", false, R"(invalid JSON value for "i": want an integer, got a string)"},
      {R"({"i":true})", false, R"(invalid JSON value for "i": want an integer, got a boolean)"},
      {R"({"d":5})", true},
      {R"({"d":18446744073709551615})", true},
      {R"({"d":1e400})", false, R"(invalid JSON value for "d": want a number, got a number out of range)"},
      {R"({"od":-1e400})", false, R"(invalid JSON value for "od": want a number, got a number out of range)"},
      {R"({"d":"5"})", false, R"(invalid JSON value for "d": want a number, got a string)"},
      {R"({"x":1e400,"y":[[[[{"z":-1e999}]]]]})", true},
      {R"({"x":1e2147483648})", false, "invalid JSON: number out of range"},
      {R"({"i":{}})", false, R"(invalid JSON value for "i": want an integer, got an object)"},
  };
  for (const auto& r : rows) {
    t::Num n;
    auto st = decode_body(r.body, n);
    EXPECT_EQ(st.has_value(), r.ok) << r.body;
    if (!st) {
      EXPECT_EQ(st.error().msg, r.error) << r.body;
    }
  }
  t::Num n;
  ASSERT_TRUE(decode_body(R"({"d":0.25,"od":5,"i":-0})", n));
  EXPECT_EQ(n.d, 0.25);
  EXPECT_EQ(*n.od, 5.0);
  EXPECT_EQ(n.i, 0);
}

// Numbers with a fraction or an exponent are correctly rounded, so that every text the
// writer makes reads back as the number it was made from. Each number below was read one
// unit in the last place off before.
TEST(JsonRead, FractionsAndExponentsAreCorrectlyRounded) {
  struct Row {
    const char* text;
    double want;
  };
  // An integer text too long for int64 is read as a double, and "1e-400" underflows to 0 rather
  // than failing the way overflow does.
  const Row rows[] = {
      {"949670.6392278069", 949670.6392278069},
      {"128230.31075667535", 128230.31075667535},
      {"22111.448523449482", 22111.448523449482},
      {"1.8073709551615446e+31", 1.8073709551615446e+31},
      {"5.409760742964738e+124", 5.409760742964738e+124},
      {"1.3927926388013963e-143", 1.3927926388013963e-143},
      {"-2.128409656321987e-239", -2.128409656321987e-239},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above half the least subnormal
      {"18073709551615446744073709551615", 1.8073709551615446e+31},
      {"1e-400", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    t::Num n;
    ASSERT_TRUE(decode_body(std::string(R"({"d":)") + r.text + "}", n));
    EXPECT_EQ(n.d, r.want);
    // from_json must give the same rounding as decode_body, for the optional member too.
    ASSERT_TRUE(from_json(std::string(R"({"od":)") + r.text + "}", n));
    EXPECT_EQ(*n.od, r.want);
    // A bare number in a body ends only with the input, so its text arrives in two parts.
    double bare = 0;
    ASSERT_TRUE(decode_body(r.text, bare));
    EXPECT_EQ(bare, r.want);
  }

  // Written and read back: doubles of every magnitude, from a fixed pseudo-random sequence.
  uint64_t x = 88172645463325252u;
  // Three shift-and-xor steps move the state along; its 64 bits are then copied into a double, so
  // the loop reaches every exponent and sign.
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    std::memcpy(&d, &x, sizeof d);
    // NaN and the infinities are skipped, because the writer throws on them.
    if (!std::isfinite(d)) continue;
    t::Num n;
    n.d = d;
    t::Num back;
    const std::string text = to_json(n);
    ASSERT_TRUE(from_json(text, back)) << text;
    // Exact equality: the written digits must read back to the same double, not just a near one.
    ASSERT_EQ(back.d, d) << text;
  }
}

TEST(JsonRead, TypeErrorsNameThePathAndNeverTheValue) {
  struct Row {
    const char* body;
    const char* error;
  };
  // The path uses the declared lower-case key names even when the input used INNER and NAME. List
  // items appear as [index] and nested members are joined with dots. A value of the wrong kind at
  // the top level gives a message with no path.
  const Row rows[] = {
      {R"({"s":1})", R"(invalid JSON value for "s": want a string, got a number)"},
      {R"({"flag":0})", R"(invalid JSON value for "flag": want a boolean, got a number)"},
      {R"({"colour":["secret"]})", R"(invalid JSON value for "colour": want a string, got an array)"},
      {R"({"ids":"1,2"})", R"(invalid JSON value for "ids": want an array, got a string)"},
      {R"({"ids":[1,"secret"]})", R"(invalid JSON value for "ids[1]": want an integer, got a string)"},
      {R"({"inner":"secret"})", R"(invalid JSON value for "inner": want an object, got a string)"},
      {R"({"INNER":{"NAME":false}})", R"(invalid JSON value for "inner.name": want a string, got a boolean)"},
      {R"({"items":[{},{"n":"secret"}]})", R"(invalid JSON value for "items[1].n": want an integer, got a string)"},
      {R"(["secret"])", R"(invalid JSON value: want an object, got an array)"},
      {R"("secret")", R"(invalid JSON value: want an object, got a string)"},
      {R"(7)", R"(invalid JSON value: want an object, got a number)"},
  };
  for (const auto& r : rows) {
    t::Forms f;
    f.s = "before";
    auto st = decode_body(r.body, f);
    ASSERT_FALSE(st) << r.body;
    EXPECT_EQ(st.error().msg, r.error) << r.body;
    // The offending value never appears in the message, so the literal "secret" must not show up.
    EXPECT_EQ(st.error().msg.find("secret"), std::string::npos);
    EXPECT_EQ(f.s, "before") << "a failed read leaves the record as it was";
  }
}

TEST(JsonRead, BodyFraming) {
  struct Row {
    std::string body;
    bool ok;
    const char* error = "";
  };
  // decode_body reads one value and ignores whatever follows it, even a second object. Empty or
  // whitespace-only input ends too soon. Single quotes, a trailing comma and a leading NUL byte
  // are syntax errors.
  const Row rows[] = {
      {R"({"s":"x"} junk)", true},
      {R"({"s":"x"}{"s":"y"})", true},
      {"  {\"s\":\"x\"}\n", true},
      {"", false, "invalid JSON: unexpected end of input"},
      {" \n\t", false, "invalid JSON: unexpected end of input"},
      {R"({"s":"x")", false, "invalid JSON: unexpected end of input"},
      {R"({"s":x})", false, "invalid JSON: syntax error"},
      {R"({'s':'x'})", false, "invalid JSON: syntax error"},
      {std::string("\0{\"s\":\"x\"}", 10), false, "invalid JSON: syntax error"},
      {R"({"s":"x",})", false, "invalid JSON: syntax error"},
      {"[1,2]", false, "invalid JSON value: want an object, got an array"},
  };
  for (const auto& r : rows) {
    t::Text v;
    auto st = decode_body(r.body, v);
    EXPECT_EQ(st.has_value(), r.ok) << r.body;
    if (st) {
      EXPECT_EQ(v.s, "x") << r.body;
    }
    if (!st) {
      EXPECT_EQ(st.error().msg, r.error) << r.body;
    }
  }
  // A bare number ends with the input, or where something else begins.
  int64_t i = 0;
  ASSERT_TRUE(decode_body("123", i));
  EXPECT_EQ(i, 123);
  // The number stops at the first byte that cannot continue it, so 45 is read and "abc" is
  // ignored.
  ASSERT_TRUE(decode_body("45abc", i));
  EXPECT_EQ(i, 45);
}

TEST(JsonRead, StoredTextMustBeWhole) {
  struct Row {
    std::string text;
    bool ok;
    const char* error = "";
  };
  // from_json allows only whitespace after the value; a trailing NUL byte counts as text.
  const Row rows[] = {
      {R"({"s":"x"})", true},
      {" {\"s\":\"x\"} \n", true},
      {R"({"s":"x"} junk)", false, "invalid JSON: text after the value"},
      {R"({"s":"x"}{})", false, "invalid JSON: text after the value"},
      {"", false, "invalid JSON: unexpected end of input"},
      {std::string("{\"s\":\"x\"}\0", 10), false, "invalid JSON: text after the value"},
  };
  for (const auto& r : rows) {
    t::Text v;
    auto st = from_json(r.text, v);
    EXPECT_EQ(st.has_value(), r.ok) << r.text;
    if (!st) {
      EXPECT_EQ(st.error().msg, r.error) << r.text;
    }
  }
}

TEST(JsonRead, Nesting) {
  auto nested = [](size_t depth) {
    // The outer object adds one level on top of the depth arrays under the unknown key "deep".
    return R"({"s":"x","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  t::Text v;
  ASSERT_TRUE(decode_body(nested(100), v)) << "deep values under unknown keys are skipped";
  EXPECT_EQ(v.s, "x");
  // kMaxDepth - 1 arrays plus the outer object nest exactly kMaxDepth deep, which is accepted; two
  // more levels exceed the limit.
  ASSERT_TRUE(decode_body(nested(lib::json::kMaxDepth - 1), v));
  auto st = decode_body(nested(lib::json::kMaxDepth + 1), v);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "invalid JSON: nesting too deep");
  // Far past the limit, from_json must fail rather than recurse without bound.
  ASSERT_FALSE(from_json(nested(100000), v));
}

namespace {

// Runs fn on a thread with exactly the stack the HTTP server gives its connection threads.
void on_connection_stack(const std::function<void()>& fn) {
  // A raw pthread is used because std::thread offers no way to set the stack size.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, lib::json::kConnectionThreadStack), 0);
  pthread_t t;
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  // pthread_create passes a void*, so the const is cast away; run only calls fn through that
  // pointer.
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  // Joining before return keeps fn and whatever it captures alive until the thread has finished.
  pthread_join(t, nullptr);
}

}  // namespace

TEST(JsonRead, BodiesOfTheFullDepthFitAConnectionThread) {
  // The deepest a body may nest, read where the parser recurses and where a generic value
  // is written again (the deepest use of the stack).
  const size_t d = lib::json::kMaxDepth - 1;
  std::string objects = R"({"data":)";
  // Builds d objects, each holding the next under "a", closed by d braces plus one for the outer
  // object.
  for (size_t i = 0; i < d; ++i) objects += R"({"a":)";
  objects += "1" + std::string(d, '}') + "}";
  struct Row {
    std::string body;
    bool ok;
  };
  // The "code" row fails on type after the full parse; the "skipped" row goes through the path for
  // unknown keys.
  const Row rows[] = {
      {R"({"data":)" + std::string(d, '[') + std::string(d, ']') + "}", true},
      {objects, true},
      {R"({"code":)" + std::string(d, '[') + std::string(d, ']') + "}", false},  // the wrong type
      {R"({"skipped":)" + std::string(d, '[') + std::string(d, ']') + "}", true},
  };
  for (const auto& r : rows) {
    // ok starts as the opposite of the expected result, so a thread that never set it fails the
    // check.
    bool ok = !r.ok;
    size_t written = 0;
    on_connection_stack([&] {
      t::Env e;
      ok = decode_body(r.body, e).has_value();
      if (e.data) written = e.data->text.size();
    });
    EXPECT_EQ(ok, r.ok) << r.body.substr(0, 20);
    if (r.body.starts_with(R"({"data")")) {
      // Each of the d levels is written back with at least its opening and closing bracket, which
      // gives at least 2 * d characters.
      EXPECT_GE(written, 2 * d) << r.body.substr(0, 20);
    }
  }
}

TEST(JsonRead, InvalidUtf8BecomesReplacementCharacters) {
  struct Row {
    std::string body;
    std::string want;
  };
  const Row rows[] = {
      {"{\"s\":\"a\xff" "b\"}", "a\xef\xbf\xbd" "b"},
      {"{\"s\":\"\xe4\xb8\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"s\":\"\xed\xa0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"s\":\"\xc0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"({"s":"\u4e2d\ud83d\ude00\u0000"})", std::string("中\xf0\x9f\x98\x80\0", 8)},
      {"{\"s\":\"中\"}", "中"},
  };
  for (const auto& r : rows) {
    t::Text v;
    ASSERT_TRUE(decode_body(r.body, v)) << r.body;
    EXPECT_EQ(v.s, r.want) << r.body;
  }
  t::Text v;
  // An unpaired surrogate escape fails the whole body instead of being replaced.
  EXPECT_FALSE(decode_body(R"({"s":"\ud800"})", v)) << "lone surrogate escapes do not parse";
}

TEST(JsonRead, ComposedRecordsAreReadAfresh) {
  t::Holder h;
  ASSERT_TRUE(decode_body(R"({"d":{"a":"1","b":2,"c":"3"},"d":{"c":"4"}})", h));
  // An exact duplicate key folds into one; the later value counts, read into a fresh record.
  EXPECT_EQ(h.d->a, "");
  EXPECT_EQ(h.d->c, "4");

  // A case variant is a second member: a plain record merges, a composed one starts over.
  ASSERT_TRUE(decode_body(R"({"b":{"a":"1"},"B":{"b":2},"d":{"a":"1"},"D":{"c":"3"}})", h));
  EXPECT_EQ(h.b->a, "1");
  EXPECT_EQ(h.b->b, 2);
  // D replaced the record read from d, so a is empty again, while b above kept a and added b.
  EXPECT_EQ(h.d->a, "");
  EXPECT_EQ(h.d->c, "3");
}

TEST(JsonRead, RawValuesAreReadAsGenericValues) {
  struct Row {
    const char* body;
    bool present;
    const char* data;
  };
  // The object is written again in the writer's own form: a comes before b, only the last b is
  // kept and is printed as 2.5, and < is escaped. An integer beyond int64 passes through a double
  // and loses its last digits.
  const Row rows[] = {
      {R"({"code":1})", false, ""},
      {R"({"data":null})", false, ""},
      {R"({"DATA":[1]})", true, "[1]"},
      {R"({"data":{"b":1,"a":[true,null,"<"],"b":2.50}})", true, R"({"a":[true,null,"\u003c"],"b":2.5})"},
      {R"({"data":12345678901234567890})", true, "12345678901234567000"},
      {R"({"data":"x"})", true, R"("x")"},
      {R"({"x":1e400,"data":1})", true, "1"},
  };
  for (const auto& r : rows) {
    t::Env e;
    ASSERT_TRUE(decode_body(r.body, e)) << r.body;
    EXPECT_EQ(e.data.has_value(), r.present) << r.body;
    if (e.data) {
      EXPECT_EQ(e.data->text, r.data) << r.body;
    }
  }
  // A generic value holds numbers as doubles: one beyond their range does not decode.
  for (const char* body : {R"({"data":[1,1e400]})", R"({"code":1,"data":{"x":{"y":-1e999}}})"}) {
    t::Env e;
    auto st = decode_body(body, e);
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error().msg, R"(invalid JSON value for "data": want a number, got a number out of range)");
  }
}

TEST(JsonRoundTrip, WrittenTextReadsBack) {
  t::Forms f;
  f.flag = true;
  f.colour = "any text";
  f.f = static_cast<double>(7.3f);
  f.ids = std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0};
  // Quotes, a tag, U+2028 and a control byte test escaping on the way out and back in.
  f.inner = t::Inner{"\"quoted\" <tag> \u2028 \x01", 9};
  f.items = std::vector<t::Inner>{{"中文", -1}};
  f.need = "";
  f.on = 0;
  f.os = "";
  f.s = "tab\tnl\n";
  const std::string text = to_json(f);
  t::Forms back;
  ASSERT_TRUE(from_json(text, back));
  // Writing the read-back record again must give the same text, so no member is lost or changed in
  // the round trip.
  EXPECT_EQ(to_json(back), text);
  EXPECT_EQ(back.f, f.f);
  EXPECT_EQ(back.inner->name, f.inner->name);
}
