/*
 * Decodes an NFO document into a described record in three stages. strict_root first checks the
 * document and returns only its root element. pugixml then parses those bytes, and fill walks the
 * record's public Boost.Describe members, matching the element's attributes, its own character
 * data and its child elements by local name. Nested records recurse through fill_member, lists of
 * records get one new item per occurrence, and typed members are parsed by the set_value
 * overloads. The first failing value ends the whole decode with that error.
 */
#include "pkgs/nfo/nfo.hpp"

#include <cmath>
#include <type_traits>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <pugixml.hpp>

#include "lib/text/strconv.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/nfo/strict.hpp"

namespace pkgs::nfo {
namespace {

using lib::fail;

// ---------------------------------------------------------------- reading a record
// Through the record's description: see the head of nfo.hpp for how members map to XML.

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The types set_value takes directly; fill_member tests this before is_vector, because
// std::vector<std::string> is a list of values filled by set_value, not a list of records.
template <class V>
constexpr bool is_value = std::is_same_v<V, std::string> || std::is_same_v<V, std::vector<std::string>> ||
                          std::is_same_v<V, int64_t> || std::is_same_v<V, double> || std::is_same_v<V, bool>;

// Only one trailing underscore is dropped, so "default_" matches the XML name "default" and "a__"
// matches "a_".
constexpr std::string_view xml_name(std::string_view member) {
  return !member.empty() && member.back() == '_' ? member.substr(0, member.size() - 1) : member;
}

template <class R>
constexpr bool is_attribute(std::string_view member) {
  // A record without kAttributes has no attribute members at all.
  if constexpr (requires { R::kAttributes; }) {
    for (std::string_view a : R::kAttributes)
      if (a == member) return true;
  }
  return false;
}

enum class Place { Element, Attribute, CharData };

template <class R, class D>
constexpr Place place_of() {
  // Text is tested first, so a member named Text always takes character data, even if kAttributes
  // also lists it.
  if (std::string_view(D::name) == "Text") return Place::CharData;
  return is_attribute<R>(D::name) ? Place::Attribute : Place::Element;
}

// Every name a record's kAttributes list gives is one of its members.
template <class R>
constexpr bool attributes_are_members() {
  if constexpr (requires { R::kAttributes; }) {
    for (std::string_view a : R::kAttributes) {
      bool found = false;
      // mp_for_each cannot stop early, so found is or-ed across every member.
      boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>(
          [&](auto d) { found = found || std::string_view(decltype(d)::name) == a; });
      if (!found) return false;
    }
  }
  return true;
}

// Names match by the part after a prefix ("k:title" is title); a colon first or last, or
// none, leaves the name whole.
std::string_view local_name(std::string_view n) {
  const size_t colon = n.find(':');
  // Only the first colon counts: "k:title" gives "title" and "a:b:c" gives "b:c". A colon at index
  // 0 (":x") or as the last byte ("a:") fails the test and leaves the name whole.
  if (colon == std::string_view::npos || colon < 1 || colon + 2 > n.size()) return n;
  return n.substr(colon + 1);
}

// The character data directly inside an element, text and CDATA alike, in order.
std::string own_text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    // Text split by child elements is joined, so <a>x<b/>y</a> gives "xy"; comments and elements
    // themselves add nothing.
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

lib::Status set_value(std::string& m, std::string_view v) {
  m = std::string(v);
  return {};
}
lib::Status set_value(std::vector<std::string>& m, std::string_view v) {
  // Each occurrence appends, so a list of values keeps every element of that name in document
  // order.
  m.emplace_back(v);
  return {};
}
lib::Status set_value(int64_t& m, std::string_view v) {
  // Only a truly empty text reads as 0 without parsing; otherwise a parse error is returned to the
  // caller through TRY.
  m = v.empty() ? 0 : TRY(lib::text::ParseInt(lib::text::TrimSpace(v)));
  return {};
}
lib::Status set_value(double& m, std::string_view v) {
  const double d = v.empty() ? 0 : TRY(lib::text::ParseFloat(lib::text::TrimSpace(v)));
  // A parsed NaN or infinity is stored as 0, so the member always ends up finite.
  m = std::isfinite(d) ? d : 0;
  return {};
}
lib::Status set_value(bool& m, std::string_view v) {
  m = v.empty() ? false : TRY(lib::text::ParseBool(lib::text::TrimSpace(v)));
  return {};
}

// Declared ahead because fill and fill_member call each other for nested records.
template <class R>
lib::Status fill(const pugi::xml_node& n, R& rec);

// One child element into a member: a value, a nested record filled again in place, or a new
// last item of a list of records.
template <class V>
lib::Status fill_member(const pugi::xml_node& c, V& m) {
  if constexpr (is_value<V>) {
    return set_value(m, own_text(c));
  } else if constexpr (is_vector<V>::value) {
    // A default item is appended first and then filled, so a failing item stays in the list,
    // partly filled.
    return fill(c, m.emplace_back());
  } else {
    // A repeated single record is filled again on top of its earlier values, so later occurrences
    // overwrite only the fields they contain.
    return fill(c, m);
  }
}

// Calls f with each member descriptor of R that stands at place P, in declaration order,
// until f fails; the first failure.
template <Place P, class R, class F>
lib::Status each_member(F&& f) {
  lib::Status st;
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto d) {
    if constexpr (place_of<R, decltype(d)>() == P) {
      // After the first failure st stays failed and no later descriptor is called, since the loop
      // itself cannot break.
      if (st) st = f(d);
    }
  });
  return st;
}

template <class R>
lib::Status fill(const pugi::xml_node& n, R& rec) {
  static_assert(attributes_are_members<R>(), "an attribute name that is no member");
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = local_name(a.name());
    // Names that match no attribute member return success and are ignored. When two attributes
    // share a local name ("a:cache" and "b:cache"), the later one overwrites.
    TRY(each_member<Place::Attribute, R>([&](auto d) -> lib::Status {
      if (xml_name(decltype(d)::name) != name) return {};
      return set_value(rec.*d.pointer, a.value());
    }));
  }
  // This does nothing for a record without a Text member.
  TRY(each_member<Place::CharData, R>([&](auto d) { return set_value(rec.*d.pointer, own_text(n)); }));
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = local_name(c.name());
    // Single fields take their last occurrence because each matching child assigns again.
    TRY(each_member<Place::Element, R>([&](auto d) -> lib::Status {
      if (xml_name(decltype(d)::name) != name) return {};
      return fill_member(c, rec.*d.pointer);
    }));
  }
  return {};
}

template <class R>
lib::Status decode(std::string_view doc, R& rec) {
  // From here on only the root element's bytes are parsed; anything outside the root never reaches
  // pugixml.
  const std::string root = TRY(strict_root(doc));
  pugi::xml_document d;
  // parse_escapes expands the references strict_root left in place, parse_eol turns CR LF and lone
  // CR into LF, and parse_ws_pcdata keeps whitespace-only text so own_text sees it as it stands.
  const unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result parsed = d.load_buffer(root.data(), root.size(), flags, pugi::encoding_utf8);
  if (!parsed) return fail(std::string("XML syntax error: ") + parsed.description());
  const pugi::xml_node top = d.document_element();
  // The root is compared by local name, but the error shows the full name as written.
  if (local_name(top.name()) != R::kRoot)
    return fail("expected element type <" + std::string(R::kRoot) + "> but have <" + std::string(top.name()) + ">");
  // The record is not reset, so fields absent from the document keep whatever the caller's record
  // held.
  return fill(top, rec);
}

}  // namespace

lib::Status Decode(std::string_view doc, JellyfinMovie& out) { return decode(doc, out); }
lib::Status Decode(std::string_view doc, JellyfinTvshow& out) { return decode(doc, out); }
lib::Status Decode(std::string_view doc, JellyfinSeason& out) { return decode(doc, out); }
lib::Status Decode(std::string_view doc, JellyfinEpisodedetails& out) { return decode(doc, out); }
lib::Status Decode(std::string_view doc, KodiMovie& out) { return decode(doc, out); }
lib::Status Decode(std::string_view doc, KodiTVShow& out) { return decode(doc, out); }
lib::Status Decode(std::string_view doc, KodiEpisodedetails& out) { return decode(doc, out); }

lib::Result<std::string> ReadNfo(const std::string& path) {
  // The open enforces the kMaxNfoBytes bound and the regular-file rule; its error is returned
  // unchanged.
  const pkgs::file::RegularFile f = TRY(pkgs::file::OpenRegular(path, kMaxNfoBytes));
  return f.ReadAll();
}

}  // namespace pkgs::nfo
