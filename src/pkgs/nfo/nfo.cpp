#include "pkgs/nfo/nfo.hpp"

#include <cmath>
#include <type_traits>

#include <pugixml.hpp>

#include "lib/text/strconv.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/nfo/strict.hpp"

namespace pkgs::nfo {
namespace {

using lib::fail;

// ---------------------------------------------------------------- field tables
// A record is described by a table of its fields: the XML name, where it stands (a child
// element, an attribute, or the element's own character data) and what it holds. One
// decoder below walks a document with these tables.

enum class Kind { Text, List, Int, Number, Bool, Nested, NestedList };
enum class Place { Element, Attribute, CharData };

struct Table;

struct Field {
  std::string_view name;
  Place place;
  Kind kind;
  void* (*at)(void* rec);                  // the member
  void* (*add)(void* rec) = nullptr;       // NestedList: a new last element
  const Table& (*nested)() = nullptr;      // Nested, NestedList: the member's table
};

struct Table {
  std::string_view root;  // records only: the root element's name
  std::vector<Field> fields;
};

template <class R>
const Table& table_of();

template <class T>
struct member_of;
template <class C, class V>
struct member_of<V C::*> {
  using record = C;
  using type = V;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using element = T;
};

template <auto M>
void* at(void* rec) {
  using C = typename member_of<decltype(M)>::record;
  return &(static_cast<C*>(rec)->*M);
}

template <auto M>
void* add(void* rec) {
  using C = typename member_of<decltype(M)>::record;
  return &(static_cast<C*>(rec)->*M).emplace_back();
}

// A field whose kind follows from the member's type.
template <auto M>
Field field(std::string_view name, Place place) {
  using V = typename member_of<decltype(M)>::type;
  if constexpr (std::is_same_v<V, std::string>) {
    return {name, place, Kind::Text, &at<M>};
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    return {name, place, Kind::List, &at<M>};
  } else if constexpr (std::is_same_v<V, int64_t>) {
    return {name, place, Kind::Int, &at<M>};
  } else if constexpr (std::is_same_v<V, double>) {
    return {name, place, Kind::Number, &at<M>};
  } else if constexpr (std::is_same_v<V, bool>) {
    return {name, place, Kind::Bool, &at<M>};
  } else if constexpr (is_vector<V>::value) {
    return {name, place, Kind::NestedList, &at<M>, &add<M>, &table_of<typename is_vector<V>::element>};
  } else {
    return {name, place, Kind::Nested, &at<M>, nullptr, &table_of<V>};
  }
}

template <auto M>
Field elem(std::string_view name) {
  return field<M>(name, Place::Element);
}
template <auto M>
Field attr(std::string_view name) {
  return field<M>(name, Place::Attribute);
}
template <auto M>
Field chardata() {
  return field<M>("", Place::CharData);
}

#define MS_NFO_TABLE(R, ROOT, ...)        \
  template <>                             \
  const Table& table_of<R>() {            \
    using T = R;                          \
    static const Table t{ROOT, {__VA_ARGS__}}; \
    return t;                             \
  }
#define E(m) elem<&T::m>(#m)
#define A(m) attr<&T::m>(#m)
#define CHARDATA chardata<&T::Text>()

// Jellyfin.
MS_NFO_TABLE(JellyfinActor, "", CHARDATA, E(name), E(role), E(type), E(sortorder), E(thumb))
MS_NFO_TABLE(JellyfinArt, "", CHARDATA, E(poster), E(fanart))
MS_NFO_TABLE(JellyfinPosterArt, "", CHARDATA, E(poster))
MS_NFO_TABLE(JellyfinFileinfo, "", CHARDATA, E(streamdetails))
MS_NFO_TABLE(JellyfinEpisodeguideUrl, "", CHARDATA, A(cache))
MS_NFO_TABLE(JellyfinEpisodeguide, "", CHARDATA, E(url))
MS_NFO_TABLE(JellyfinMovie, "movie", CHARDATA, E(plot), E(lockdata), E(dateadded), E(title), E(originaltitle),
             E(director), E(writer), E(credits), E(rating), E(year), E(mpaa), E(collectionnumber), E(imdbid),
             E(tmdbid), E(premiered), E(releasedate), E(criticrating), E(tagline), E(country), E(genre), E(studio),
             E(tag), E(art), E(actor), E(id), E(set), E(fileinfo))
MS_NFO_TABLE(JellyfinTvshow, "tvshow", CHARDATA, E(plot), E(outline), E(lockdata), E(dateadded), E(title),
             E(originaltitle), E(director), E(rating), E(year), E(mpaa), E(imdb_id), E(tmdbid), E(premiered),
             E(releasedate), E(enddate), E(runtime), E(genre), E(studio), E(tag), E(tvrageid), E(tvdbid), E(art),
             E(actor), E(id), E(episodeguide), E(season), E(episode), E(status))
MS_NFO_TABLE(JellyfinSeason, "season", CHARDATA, E(plot), E(outline), E(lockdata), E(dateadded), E(title),
             E(director), E(writer), E(credits), E(year), E(premiered), E(releasedate), E(art), E(actor),
             E(seasonnumber))
MS_NFO_TABLE(JellyfinEpisodedetails, "episodedetails", CHARDATA, E(plot), E(lockdata), E(dateadded), E(title),
             E(director), E(writer), E(credits), E(rating), E(year), E(imdbid), E(tvdbid), E(tvrageid), E(art),
             E(actor), E(showtitle), E(episode), E(season), E(aired), E(fileinfo))

// Kodi.
MS_NFO_TABLE(Rating, "", A(name), A(max), attr<&T::default_>("default"), E(value), E(votes))
MS_NFO_TABLE(Ratings, "", E(rating))
MS_NFO_TABLE(Thumb, "", A(spoof), A(aspect), A(cache), A(preview), A(colors), CHARDATA)
MS_NFO_TABLE(Fanart, "", E(thumb))
MS_NFO_TABLE(UniqueId, "", A(type), attr<&T::default_>("default"), CHARDATA)
MS_NFO_TABLE(Actor, "", E(name), E(role), E(order), E(thumb))
MS_NFO_TABLE(StreamVideo, "", E(codec), E(aspect), E(width), E(height), E(durationinseconds), E(stereomode))
MS_NFO_TABLE(StreamAudio, "", E(codec), E(language), E(channels))
MS_NFO_TABLE(StreamSubtitle, "", E(language))
MS_NFO_TABLE(StreamDetails, "", E(video), E(audio), E(subtitle))
MS_NFO_TABLE(FileInfo, "", E(streamdetails))
MS_NFO_TABLE(Set, "", E(name), E(overview))
MS_NFO_TABLE(Resume, "", E(position), E(total))
MS_NFO_TABLE(NamedSeason, "", A(number), CHARDATA)
MS_NFO_TABLE(KodiMovie, "movie", E(title), E(originaltitle), E(sorttitle), E(ratings), E(userrating), E(top250),
             E(outline), E(plot), E(tagline), E(runtime), E(thumb), E(fanart), E(mpaa), E(playcount), E(lastplayed),
             E(id), E(uniqueid), E(genre), E(tag), E(set), E(country), E(credits), E(director), E(premiered),
             E(year), E(status), E(code), E(aired), E(studio), E(trailer), E(fileinfo), E(actor), E(resume),
             E(dateadded))
MS_NFO_TABLE(KodiTVShow, "tvshow", E(title), E(originaltitle), E(showtitle), E(ratings), E(userrating), E(top250),
             E(season), E(episode), E(displayseason), E(displayepisode), E(outline), E(plot), E(tagline),
             E(runtime), E(thumb), E(fanart), E(mpaa), E(playcount), E(lastplayed), E(id), E(uniqueid), E(genre),
             E(premiered), E(year), E(status), E(code), E(aired), E(studio), E(actor), E(namedseason), E(resume),
             E(dateadded))
MS_NFO_TABLE(KodiEpisodedetails, "episodedetails", E(title), E(showtitle), E(ratings), E(userrating), E(top250),
             E(season), E(episode), E(displayseason), E(displayepisode), E(outline), E(plot), E(tagline),
             E(runtime), E(thumb), E(mpaa), E(playcount), E(lastplayed), E(id), E(uniqueid), E(genre), E(credits),
             E(director), E(premiered), E(year), E(status), E(code), E(aired), E(studio), E(trailer), E(fileinfo),
             E(actor), E(resume), E(dateadded))

#undef CHARDATA
#undef A
#undef E
#undef MS_NFO_TABLE

// ---------------------------------------------------------------- decoding

// Names match by the part after a prefix ("k:title" is title); a colon first or last, or
// none, leaves the name whole.
std::string_view local_name(std::string_view n) {
  const size_t colon = n.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon + 2 > n.size()) return n;
  return n.substr(colon + 1);
}

// The character data directly inside an element, text and CDATA alike, in order.
std::string own_text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

lib::Status set_value(const Field& f, void* rec, std::string_view v) {
  void* m = f.at(rec);
  const std::string_view trimmed = lib::text::TrimSpace(v);
  switch (f.kind) {
    case Kind::Text:
      *static_cast<std::string*>(m) = std::string(v);
      return {};
    case Kind::List:
      static_cast<std::vector<std::string>*>(m)->emplace_back(v);
      return {};
    case Kind::Int:
      *static_cast<int64_t*>(m) = v.empty() ? 0 : TRY(lib::text::ParseInt(trimmed));
      return {};
    case Kind::Number: {
      const double d = v.empty() ? 0 : TRY(lib::text::ParseFloat(trimmed));
      *static_cast<double*>(m) = std::isfinite(d) ? d : 0;
      return {};
    }
    case Kind::Bool:
      *static_cast<bool*>(m) = v.empty() ? false : TRY(lib::text::ParseBool(trimmed));
      return {};
    case Kind::Nested:
    case Kind::NestedList:
      break;
  }
  return fail("nfo: not a value field");
}

lib::Status fill(const pugi::xml_node& n, const Table& t, void* rec) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = local_name(a.name());
    for (const Field& f : t.fields)
      if (f.place == Place::Attribute && f.name == name) TRY(set_value(f, rec, a.value()));
  }
  for (const Field& f : t.fields)
    if (f.place == Place::CharData) TRY(set_value(f, rec, own_text(n)));
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = local_name(c.name());
    for (const Field& f : t.fields) {
      if (f.place != Place::Element || f.name != name) continue;
      if (f.kind == Kind::Nested)
        TRY(fill(c, f.nested(), f.at(rec)));
      else if (f.kind == Kind::NestedList)
        TRY(fill(c, f.nested(), f.add(rec)));
      else
        TRY(set_value(f, rec, own_text(c)));
    }
  }
  return {};
}

lib::Status decode(std::string_view doc, const Table& t, void* rec) {
  const std::string root = TRY(strict_root(doc));
  pugi::xml_document d;
  const unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result parsed = d.load_buffer(root.data(), root.size(), flags, pugi::encoding_utf8);
  if (!parsed) return fail(std::string("XML syntax error: ") + parsed.description());
  const pugi::xml_node top = d.document_element();
  if (local_name(top.name()) != t.root)
    return fail("expected element type <" + std::string(t.root) + "> but have <" + std::string(top.name()) + ">");
  return fill(top, t, rec);
}

}  // namespace

lib::Status Decode(std::string_view doc, JellyfinMovie& out) { return decode(doc, table_of<JellyfinMovie>(), &out); }
lib::Status Decode(std::string_view doc, JellyfinTvshow& out) { return decode(doc, table_of<JellyfinTvshow>(), &out); }
lib::Status Decode(std::string_view doc, JellyfinSeason& out) { return decode(doc, table_of<JellyfinSeason>(), &out); }
lib::Status Decode(std::string_view doc, JellyfinEpisodedetails& out) {
  return decode(doc, table_of<JellyfinEpisodedetails>(), &out);
}
lib::Status Decode(std::string_view doc, KodiMovie& out) { return decode(doc, table_of<KodiMovie>(), &out); }
lib::Status Decode(std::string_view doc, KodiTVShow& out) { return decode(doc, table_of<KodiTVShow>(), &out); }
lib::Status Decode(std::string_view doc, KodiEpisodedetails& out) {
  return decode(doc, table_of<KodiEpisodedetails>(), &out);
}

lib::Result<std::string> ReadNfo(const std::string& path) {
  const pkgs::file::RegularFile f = TRY(pkgs::file::OpenRegular(path, kMaxNfoBytes));
  return f.ReadAll();
}

}  // namespace pkgs::nfo
