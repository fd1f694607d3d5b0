// The generic JSON codec of the API records: one writer and one reader for every record
// described with BOOST_DESCRIBE_STRUCT. Heavy (Boost.JSON, Describe, Mp11): include it only
// where records are instantiated (src/models) or where a module reads JSON of its own.
//
// Writing: members in declaration order, a base's members before the record's own; each
// member by its form (lib/json/forms.hpp). A member's key is its name less one trailing
// underscore (default_ is the key "default").
//
// Reading: keys match a member exactly or, failing that, without regard to ASCII case;
// unknown keys are ignored; a later duplicate overwrites an earlier one; null leaves a
// plain member unchanged and makes an optional member, a Nullable or a list absent; a
// value of the wrong JSON type fails. A record with a base is read afresh (its parts are
// replaced whole, never merged).
//
// Deliberate limits of the reader, accepted because clients never send such bodies:
//  - a lone UTF-16 surrogate escape (\ud800 without its pair) is a syntax error rather than
//    U+FFFD (Boost.JSON's parser has no option for it), while raw invalid UTF-8 bytes do
//    become U+FFFD;
//  - exact duplicate keys are folded by the parser into the first key's place, so with
//    {"name":"a","NAME":"b","name":"c"} the "NAME" value wins instead of the last "name";
//  - a number whose exponent does not fit 32 bits (1e2147483648) fails, even under a key
//    that is not read; smaller out-of-range numbers fail only where a member reads them;
//  - -0 arrives from the parser as the integer 0, so a double member read from it is +0;
//  - only ASCII letters fold when matching keys (not U+017F or U+212A);
//  - documents nested deeper than kMaxDepth fail.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/bases.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include "lib/error/error.hpp"
#include "lib/json/escape.hpp"
#include "lib/json/forms.hpp"
#include "lib/json/json.hpp"
#include "lib/json/limits.hpp"
#include "lib/json/number.hpp"
#include "lib/json/sink.hpp"

namespace lib::json {

namespace detail {

// ---- type classification ----------------------------------------------------------------

template <class T>
inline constexpr bool is_record_v =
    std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <class T>
using bases_of = boost::describe::describe_bases<T, boost::describe::mod_public>;
template <class T>
using members_of = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
inline constexpr bool is_composed_v = boost::mp11::mp_size<bases_of<T>>::value > 0;

template <class>
inline constexpr bool dependent_false = false;

// Counts the fields of an aggregate (bases included), so that a member missing from a
// record's description is a compile error rather than a key that silently never travels.
struct AnyField {
  template <class U>
  operator U() const;
};
template <class T, class... A>
constexpr size_t aggregate_fields() {
  if constexpr (requires { T{A{}..., AnyField{}}; })
    return aggregate_fields<T, A..., AnyField>();
  else
    return sizeof...(A);
}

template <class T>
constexpr void check_record() {
  static_assert(std::is_aggregate_v<T>, "an API record is a plain aggregate");
  static_assert(aggregate_fields<T>() ==
                    boost::mp11::mp_size<bases_of<T>>::value + boost::mp11::mp_size<members_of<T>>::value,
                "every base and member of the record must be listed in its description");
}

// The member descriptors of a record, the bases' members first.
template <class T>
struct fields_of;
template <class T>
using fields_t = typename fields_of<T>::type;
template <class T>
struct fields_of {
  template <class D>
  using base_fields = fields_t<typename D::type>;
  using type = boost::mp11::mp_apply<
      boost::mp11::mp_append,
      boost::mp11::mp_push_back<boost::mp11::mp_transform<base_fields, bases_of<T>>, members_of<T>>>;
};

// Calls f(descriptor, member) for every member, the bases' members first.
template <class T, class F>
void for_each_field(T& v, F&& f) {
  boost::mp11::mp_for_each<fields_t<std::remove_const_t<T>>>(
      [&](auto d) { f(d, v.*decltype(d)::pointer); });
}

// The JSON key of a member: its name, less one trailing underscore, which lets a key that
// is a C++ keyword ("default") be a member (default_).
constexpr std::string_view key_of(std::string_view member) {
  if (member.size() > 1 && member.back() == '_') member.remove_suffix(1);
  return member;
}

// ,"name": for a member descriptor, built at compile time (the comma is left off for the
// first member written).
template <class D>
struct KeyText {
  static constexpr std::string_view name = key_of(D::name);
  static constexpr auto text = [] {
    std::array<char, name.size() + 4> a{};
    a[0] = ',';
    a[1] = '"';
    for (size_t i = 0; i < name.size(); ++i) a[i + 2] = name[i];
    a[name.size() + 2] = '"';
    a[name.size() + 3] = ':';
    return a;
  }();
};

// ---- writing ----------------------------------------------------------------------------

template <class M>
bool omitted(const M& m) {
  if constexpr (is_nullable<M>::value)
    return false;
  else if constexpr (is_optional<M>::value)
    return !m.has_value();
  else if constexpr (std::is_same_v<M, bool>)
    return !m;
  else if constexpr (std::is_arithmetic_v<M>)
    return m == 0;
  else if constexpr (std::is_same_v<M, std::string>)
    return m.empty();
  else if constexpr (is_enum_form<M>::value)
    return m.value.empty();
  else if constexpr (std::is_same_v<M, RawJson>)
    return m.text.empty();
  else
    static_assert(dependent_false<M>,
                  "a record member is a scalar, an Enum, std::optional, Nullable or List; "
                  "nested records are held in std::optional");
}

template <class T>
void write(Sink& out, const T& v, bool html);

template <class T>
void write_record(Sink& out, const T& v, bool html) {
  check_record<T>();
  out.put('{');
  bool first = true;
  for_each_field(v, [&](auto d, const auto& m) {
    if (omitted(m)) return;
    constexpr auto& key = KeyText<decltype(d)>::text;
    // Two copies of constant length, which the compiler turns into plain moves.
    char* p = out.need(key.size());
    if (first) {
      std::memcpy(p, key.data() + 1, key.size() - 1);
      out.commit(p + key.size() - 1);
    } else {
      std::memcpy(p, key.data(), key.size());
      out.commit(p + key.size());
    }
    first = false;
    write(out, m, html);
  });
  out.put('}');
}

template <class T>
void write(Sink& out, const T& v, bool html) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v)
      out.put("true");
    else
      out.put("false");
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(int64_t));
    append_int(out, static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    append_string(out, v, html);
  } else if constexpr (is_enum_form<T>::value) {
    append_string(out, v.value, html);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (v.text.empty())
      out.put("null");
    else
      out.put(v.text.data(), v.text.size());
  } else if constexpr (is_nullable<T>::value || is_optional<T>::value) {
    if (v.has_value())
      write(out, *v, html);
    else
      out.put("null");
  } else if constexpr (is_vector<T>::value) {
    out.put('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.put(',');
      first = false;
      write(out, e, html);
    }
    out.put(']');
  } else if constexpr (is_record_v<T>) {
    write_record(out, v, html);
  } else {
    static_assert(dependent_false<T>, "no JSON form for this type");
  }
}

// ---- reading ----------------------------------------------------------------------------

// Where a value did not fit: the member path (built on the way out) and what was wanted.
struct ReadCtx {
  std::vector<std::string> path;  // innermost first
  const char* want = "";
  const char* got = "";

  bool fail(const char* w, const boost::json::value& jv);
  bool fail_text(const char* w, const char* g) {
    want = w;
    got = g;
    return false;
  }
  void push_index(size_t i);
  Error error() const;
};

// A text from the parser with each byte of an invalid UTF-8 sequence replaced by U+FFFD.
void assign_text(std::string& out, boost::json::string_view s);

// Renders any parsed value as JSON again, as a generic value would be written: numbers as
// doubles, object keys sorted. False when a number is beyond the double range.
bool append_generic(std::string& out, const boost::json::value& v);

bool ascii_iequal(std::string_view a, std::string_view b);

template <class T>
bool read(const boost::json::value& jv, T& m, ReadCtx& c);

template <class T, class D>
bool read_field(const boost::json::value& jv, T& out, ReadCtx& c) {
  if (read(jv, out.*D::pointer, c)) return true;
  c.path.emplace_back(key_of(D::name));
  return false;
}

// The members of a record by key, for the reader.
template <class T>
struct FieldTable {
  struct Entry {
    std::string_view name;
    bool (*read)(const boost::json::value&, T&, ReadCtx&);
  };
  template <template <class...> class L, class... D>
  static constexpr std::array<Entry, sizeof...(D)> make(L<D...>) {
    return {Entry{key_of(D::name), &read_field<T, D>}...};
  }
  static constexpr auto entries = make(fields_t<T>{});
};

template <class T>
bool read_record(const boost::json::value& jv, T& out, ReadCtx& c) {
  check_record<T>();
  // A record made of parts reads each part afresh: a missing key empties its member.
  if constexpr (is_composed_v<T>) out = T{};
  if (jv.is_null()) return true;
  if (!jv.is_object()) return c.fail("an object", jv);
  constexpr auto& table = FieldTable<T>::entries;
  for (const auto& kv : jv.get_object()) {
    const std::string_view key(kv.key().data(), kv.key().size());
    const typename FieldTable<T>::Entry* hit = nullptr;
    for (const auto& e : table)
      if (e.name == key) {
        hit = &e;
        break;
      }
    if (!hit)
      for (const auto& e : table)
        if (ascii_iequal(key, e.name)) {
          hit = &e;
          break;
        }
    if (hit && !hit->read(kv.value(), out, c)) return false;
  }
  return true;
}

template <class T>
bool read(const boost::json::value& jv, T& m, ReadCtx& c) {
  using boost::json::kind;
  if constexpr (std::is_same_v<T, bool>) {
    if (jv.is_null()) return true;
    if (!jv.is_bool()) return c.fail("a boolean", jv);
    m = jv.get_bool();
    return true;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    switch (jv.kind()) {
      case kind::null: return true;
      case kind::int64: m = jv.get_int64(); return true;
      case kind::uint64: return c.fail_text("an integer", "an integer out of range");
      case kind::double_: {
        // Integers below the int64 range, and numbers beyond the double range, arrive as
        // doubles too.
        const double d = jv.get_double();
        if (d >= 0x1p63 || d <= -0x1p63) return c.fail_text("an integer", "an integer out of range");
        return c.fail_text("an integer", "a number with a fraction or exponent");
      }
      default: return c.fail("an integer", jv);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    double d;
    switch (jv.kind()) {
      case kind::null: return true;
      case kind::int64: d = static_cast<double>(jv.get_int64()); break;
      case kind::uint64: d = static_cast<double>(jv.get_uint64()); break;
      case kind::double_: d = jv.get_double(); break;
      default: return c.fail("a number", jv);
    }
    // The parser turns a number beyond the double range into an infinity.
    if (d - d != 0) return c.fail_text("a number", "a number out of range");
    m = d;
    return true;
  } else if constexpr (std::is_same_v<T, float>) {
    // A 32-bit member: read as a double and rounded once more; a value that rounds to an
    // infinity does not fit.
    if (jv.is_null()) return true;
    double d = 0;
    if (!read(jv, d, c)) return false;
    const float f = static_cast<float>(d);
    if (f - f != 0) return c.fail_text("a number", "a number out of range");
    m = f;
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (jv.is_null()) return true;
    if (!jv.is_string()) return c.fail("a string", jv);
    assign_text(m, jv.get_string());
    return true;
  } else if constexpr (is_enum_form<T>::value) {
    if (jv.is_null()) return true;
    if (!jv.is_string()) return c.fail("a string", jv);
    assign_text(m.value, jv.get_string());
    return true;
  } else if constexpr (std::is_same_v<T, RawJson>) {
    m.text.clear();
    if (!append_generic(m.text, jv)) return c.fail_text("a number", "a number out of range");
    return true;
  } else if constexpr (is_nullable<T>::value || is_optional<T>::value) {
    if (jv.is_null()) {
      m.reset();
      return true;
    }
    if (!m.has_value()) m.emplace();
    return read(jv, *m, c);
  } else if constexpr (is_vector<T>::value) {
    if (jv.is_null()) {
      m.clear();
      return true;
    }
    if (!jv.is_array()) return c.fail("an array", jv);
    const auto& arr = jv.get_array();
    m.clear();
    m.reserve(arr.size());
    for (size_t i = 0; i < arr.size(); ++i) {
      typename T::value_type e{};
      if (!read(arr[i], e, c)) {
        c.push_index(i);
        return false;
      }
      m.push_back(std::move(e));
    }
    return true;
  } else if constexpr (is_record_v<T>) {
    return read_record(jv, m, c);
  } else {
    static_assert(dependent_false<T>, "no JSON form for this type");
  }
}

// Parsing and the parsed document stay in reader.cpp; the record is filled through fill.
using FillFn = bool (*)(const boost::json::value&, void* out, ReadCtx&);
Status decode_body_with(std::string_view body, FillFn fill, void* out);
Status from_json_with(std::string_view text, FillFn fill, void* out);

template <class T>
bool fill(const boost::json::value& jv, void* out, ReadCtx& c) {
  return read(jv, *static_cast<T*>(out), c);
}

}  // namespace detail

template <class T>
void append_json(std::string& out, const T& v, bool escape_html) {
  // A value that cannot be written leaves no half-written text behind.
  const size_t mark = out.size();
  try {
    Sink sink(out);
    detail::write(sink, v, escape_html);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

template <class T>
Status decode_body(std::string_view body, T& out) {
  T fresh{};
  TRY(detail::decode_body_with(body, &detail::fill<T>, &fresh));
  out = std::move(fresh);
  return {};
}

template <class T>
Status from_json(std::string_view text, T& out) {
  T fresh{};
  TRY(detail::from_json_with(text, &detail::fill<T>, &fresh));
  out = std::move(fresh);
  return {};
}

}  // namespace lib::json

// Explicit instantiation of the codec for one type, at namespace scope of a .cpp file:
// the writer, the two readers, or both.
#define LIB_JSON_INSTANTIATE_WRITER(...) \
  template void lib::json::append_json<__VA_ARGS__>(std::string&, const __VA_ARGS__&, bool);
#define LIB_JSON_INSTANTIATE_READERS(...)                                                   \
  template lib::Status lib::json::decode_body<__VA_ARGS__>(std::string_view, __VA_ARGS__&); \
  template lib::Status lib::json::from_json<__VA_ARGS__>(std::string_view, __VA_ARGS__&);
#define LIB_JSON_INSTANTIATE(...)          \
  LIB_JSON_INSTANTIATE_WRITER(__VA_ARGS__) \
  LIB_JSON_INSTANTIATE_READERS(__VA_ARGS__)
