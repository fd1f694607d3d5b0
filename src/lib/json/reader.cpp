// The non-template half of the reader: parsing with the reader's options, the error texts
// that clients see, and text clean-up.
#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include "lib/json/codec.hpp"
#include "lib/text/utf8.hpp"

namespace lib::json::detail {
namespace {

boost::json::parse_options reader_options() {
  boost::json::parse_options o;
  o.max_depth = kMaxDepth;
  // Invalid bytes are replaced in the texts the reader keeps, instead of failing the body.
  o.allow_invalid_utf8 = true;
  return o;
}

// Every text of a body that does not decode comes from here or from ReadCtx::error. They
// name what went wrong and where, never the value itself: bodies carry passwords and keys.
Error syntax_error(const boost::system::error_code& ec) {
  namespace e = boost::json;
  std::string why;
  if (ec == e::error::incomplete)
    why = "unexpected end of input";
  else if (ec == e::error::too_deep)
    why = "nesting too deep";
  else if (ec == e::error::extra_data)
    why = "text after the value";
  else if (ec == e::error::exponent_overflow)
    why = "number out of range";
  else
    why = "syntax error";
  return Error("invalid JSON: " + why);
}

const char* kind_text(const boost::json::value& jv) {
  switch (jv.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
}

}  // namespace

bool ReadCtx::fail(const char* w, const boost::json::value& jv) { return fail_text(w, kind_text(jv)); }

void ReadCtx::push_index(size_t i) {
  std::string seg = "[";
  seg += std::to_string(i);
  seg += ']';
  path.push_back(std::move(seg));
}

Error ReadCtx::error() const {
  std::string where;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!where.empty() && (*it)[0] != '[') where.push_back('.');
    where += *it;
  }
  std::string msg = where.empty() ? std::string("invalid JSON value")
                                  : "invalid JSON value for \"" + where + "\"";
  msg += ": want ";
  msg += want;
  msg += ", got ";
  msg += got;
  return Error(std::move(msg));
}

namespace {

// Builds the document as Boost.JSON's own parser does, except for numbers with a fraction
// or an exponent: Boost.JSON 1.81 converts those by a fast method that is one unit in the
// last place off for about one in ten numbers of 17 digits, so the shortest texts that the
// writer makes would not read back as the numbers they were made from. Their text is read
// again here, correctly rounded; beyond the double range the parser's own infinity or zero
// stands.
struct ValueBuilder {
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;
  static constexpr size_t max_object_size = boost::json::object::max_size();
  static constexpr size_t max_array_size = boost::json::array::max_size();
  static constexpr size_t max_key_size = boost::json::string::max_size();
  static constexpr size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  std::string number;  // the earlier parts of a number that a write ended inside

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(size_t n, error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(size_t n, error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(string_view s, size_t, error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(string_view s, size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, string_view, error_code&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(uint64_t u, string_view, error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    number.append(s.data(), s.size());
    double exact = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (ec == std::errc() && end == number.data() + number.size()) d = exact;
    number.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

using Parser = boost::json::basic_parser<ValueBuilder>;

Result<boost::json::value> parse_body(std::string_view body, boost::json::storage_ptr sp) {
  if (body.empty()) return std::unexpected(syntax_error(boost::json::error::incomplete));
  Parser p(reader_options());
  p.handler().st.reset(std::move(sp));
  boost::system::error_code ec;
  p.write_some(true, body.data(), body.size(), ec);
  if (!ec && !p.done()) p.write_some(false, nullptr, 0, ec);  // a bare number ends only with the input
  if (!ec && !p.done()) ec = boost::json::error::incomplete;
  if (ec) return std::unexpected(syntax_error(ec));
  return p.handler().st.release();
}

Result<boost::json::value> parse_text(std::string_view text, boost::json::storage_ptr sp) {
  Parser p(reader_options());
  p.handler().st.reset(std::move(sp));
  boost::system::error_code ec;
  const size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (!ec && !p.done()) ec = boost::json::error::incomplete;
  if (ec) return std::unexpected(syntax_error(ec));
  return p.handler().st.release();
}

template <class Parse>
Status parse_and_fill(std::string_view in, Parse parse, FillFn fill, void* out) {
  // The document lives in one arena, so it is freed at once however deeply it nests.
  unsigned char buf[4096];
  boost::json::monotonic_resource mr(buf, sizeof buf);
  auto jv = parse(in, &mr);
  if (!jv) return std::unexpected(std::move(jv).error());
  ReadCtx c;
  if (!fill(*jv, out, c)) return std::unexpected(c.error());
  return {};
}

}  // namespace

Status decode_body_with(std::string_view body, FillFn fill, void* out) {
  return parse_and_fill(body, parse_body, fill, out);
}

Status from_json_with(std::string_view text, FillFn fill, void* out) {
  return parse_and_fill(text, parse_text, fill, out);
}

void assign_text(std::string& out, boost::json::string_view s) {
  const std::string_view v(s.data(), s.size());
  if (lib::text::valid_utf8(v)) {
    out.assign(v);
    return;
  }
  out.clear();
  out.reserve(v.size() + 8);
  size_t i = 0;
  while (i < v.size()) {
    const lib::text::Rune r = lib::text::decode_rune(v.substr(i));
    if (r.r == lib::text::kRuneError && r.width == 1)
      lib::text::append_utf8(out, lib::text::kRuneError);
    else
      out.append(v.data() + i, r.width);
    i += r.width;
  }
}

bool append_generic(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return true;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return true;
    case boost::json::kind::int64: append_float(out, static_cast<double>(v.get_int64())); return true;
    case boost::json::kind::uint64: append_float(out, static_cast<double>(v.get_uint64())); return true;
    case boost::json::kind::double_: {
      // The parser turns a number beyond the double range into an infinity, which no
      // generic value can hold.
      const double d = v.get_double();
      if (d - d != 0) return false;
      append_float(out, d);
      return true;
    }
    case boost::json::kind::string: {
      std::string t;
      assign_text(t, v.get_string());
      append_string(out, t, true);
      return true;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_generic(out, e)) return false;
      }
      out.push_back(']');
      return true;
    }
    case boost::json::kind::object: {
      // A generic object is a map: keys sorted by their bytes, one value per key.
      std::vector<std::pair<std::string, const boost::json::value*>> members;
      for (const auto& kv : v.get_object()) {
        std::string k;
        assign_text(k, kv.key());
        members.emplace_back(std::move(k), &kv.value());
      }
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        if (!first) out.push_back(',');
        first = false;
        append_string(out, members[i].first, true);
        out.push_back(':');
        if (!append_generic(out, *members[i].second)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace lib::json::detail
