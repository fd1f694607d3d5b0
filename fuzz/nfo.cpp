// NFO documents as the indexer reads them: every input goes through all seven record readers
// (the four Jellyfin and the three Kodi ones), and each record that decodes through the entry
// it gives the catalogue. Input: the document's bytes.
//
// Besides not crashing:
// - the strictness pass decides: a document it refuses is refused by every reader with its
//   error; what it accepts, pugixml parses, and then a Jellyfin reader (text fields only)
//   fails only on another root, a Kodi reader only on another root or a typed value;
// - what the pass accepts, expat (a second, independent parser) reads too, and the texts of
//   the records are the character data that expat finds directly inside their elements;
// - decoding is deterministic (the same record or the same error twice);
// - a record holds only XML characters in valid UTF-8, no CR unless a character reference
//   wrote one, and finite numbers; a Kodi record that decodes agrees with the Jellyfin record
//   of the same root on the texts they share;
// - entries have finite ratings, their genres as written, and a release date only from a
//   text of the form YYYY-MM-DD.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/pfr.hpp>
#include <expat.h>
#include <pugixml.hpp>

#include "fuzz.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/nfo/nfo.hpp"
#include "pkgs/nfo/strict.hpp"
#include "service/scrape/search.hpp"

namespace {

namespace nfo = pkgs::nfo;

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Calls f on every text, integer, number and yes/no of a record, nested ones included.
template <class T, class F>
void each_leaf(const T& v, F& f) {
  if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    f(v);
  } else if constexpr (is_vector<T>::value) {
    f(v.size());
    for (const auto& x : v) each_leaf(x, f);
  } else {
    boost::pfr::for_each_field(v, [&f](const auto& m) { each_leaf(m, f); });
  }
}

// A record's every value in one text, to compare two decodes (numbers by their bits).
template <class R>
std::string dump(const R& rec) {
  std::string out;
  auto put = [&out]<class V>(const V& v) {
    if constexpr (std::is_same_v<V, std::string>) {
      out += std::to_string(v.size()) + ":" + v;
    } else if constexpr (std::is_same_v<V, double>) {
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      out += "d" + std::to_string(bits);
    } else {
      out += "i" + std::to_string(v);
    }
    out += ';';
  };
  each_leaf(rec, put);
  return out;
}

bool is_xml_char(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// The name after a prefix, as the readers match names.
std::string_view local_name(std::string_view n) {
  const size_t colon = n.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon + 2 > n.size()) return n;
  return n.substr(colon + 1);
}

struct Verdict {
  lib::Result<std::string> strict;  // the strictness pass's root, or its error
  std::string top;                  // pugixml's root element name, when the pass accepted
  bool char_refs;                   // the document holds a character reference
};

template <class R>
lib::Result<R> decode(std::string_view doc, const Verdict& v, std::string_view root, bool kodi) {
  lib::Result<R> r = nfo::DecodeNfoT<R>(doc);
  const lib::Result<R> again = nfo::DecodeNfoT<R>(doc);
  fuzz::expect(r.has_value() == again.has_value(), "one document decodes once and fails once", doc);
  if (r) {
    fuzz::expect(dump(*r) == dump(*again), "one document decodes to two records", doc);
  } else {
    fuzz::expect(r.error().msg == again.error().msg, "one document fails with two errors",
                 r.error().msg + " | " + again.error().msg);
  }

  if (!v.strict) {
    fuzz::expect(!r, "a reader accepts a document the strictness pass refuses", doc);
    fuzz::expect(r.error().msg == v.strict.error().msg, "a reader refuses with another error than the strict pass",
                 r.error().msg + " | " + v.strict.error().msg);
    return r;
  }
  if (local_name(v.top) != root) {
    fuzz::expect(!r, "a reader accepts another root", v.top);
    fuzz::expect(r.error().msg == "expected element type <" + std::string(root) + "> but have <" + v.top + ">",
                 "another root fails with another error", r.error().msg);
    return r;
  }
  if (!kodi) {
    fuzz::expect(r.has_value(), "a Jellyfin reader refuses a well-formed document of its root",
                 r ? "" : r.error().msg + " | " + *v.strict);
  } else if (!r) {
    fuzz::expect(r.error().msg.starts_with("strconv.Parse"), "a Kodi reader fails on something else than a value",
                 r.error().msg + " | " + *v.strict);
  }
  if (!r) return r;

  auto check = [&]<class V>(const V& x) {
    if constexpr (std::is_same_v<V, std::string>) {
      for (std::string_view s = x; !s.empty();) {
        const lib::text::Rune c = lib::text::decode_rune(s);
        fuzz::expect(!(c.r == lib::text::kRuneError && c.width == 1), "a text that is not UTF-8", x);
        fuzz::expect(is_xml_char(c.r), "a text with a character XML has not", x);
        fuzz::expect(c.r != '\r' || v.char_refs, "a CR no reference wrote", x);
        s.remove_prefix(c.width);
      }
    } else if constexpr (std::is_floating_point_v<V>) {
      fuzz::expect(std::isfinite(x), "a number that is not finite", std::to_string(x));
    }
  };
  each_leaf(*r, check);
  return r;
}

void same(const std::string& jellyfin, const std::string& kodi, const char* what) {
  fuzz::expect(jellyfin == kodi, what, jellyfin + " | " + kodi);
}
void same(const std::vector<std::string>& jellyfin, const std::vector<std::string>& kodi, const char* what) {
  fuzz::expect(jellyfin == kodi, what);
}

bool date_form(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

void check_entry(const service::scrape::Product& p, const std::vector<std::string>& genres,
                 std::string_view date_text) {
  fuzz::expect(std::isfinite(p.VoteAverage), "an entry's rating is not finite", std::to_string(p.VoteAverage));
  fuzz::expect(p.Genres.size() == genres.size(), "an entry has another number of genres");
  std::string joined;
  for (size_t i = 0; i < genres.size(); ++i) {
    fuzz::expect(p.Genres[i].Name == genres[i], "an entry's genre differs from the document's", genres[i]);
    if (i > 0) joined += ",";
    joined += genres[i];
  }
  fuzz::expect(p.GenreStr == joined, "an entry's genre text is not its genres joined", p.GenreStr);
  if (p.ReleaseDate) {
    fuzz::expect(date_form(date_text), "a release date from a text not of the form YYYY-MM-DD", date_text);
    fuzz::expect(p.ReleaseDate->Stored() == std::string(date_text) + " 00:00:00+00:00",
                 "a release date that is not the written day", p.ReleaseDate->Stored());
  }
}

// ---------------------------------------------------------------- the second parser
// The element tree as expat reads it: each element's name and the character data directly
// inside it (CDATA included), its child elements in order.
struct Node {
  std::string name, text;
  std::vector<Node> kids;
};

struct Tree {
  Node top;
  std::vector<Node*> open;
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char**) {
  auto* t = static_cast<Tree*>(user);
  Node* n = t->open.empty() ? &t->top : &t->open.back()->kids.emplace_back();
  n->name = name;
  t->open.push_back(n);
}

void XMLCALL on_end(void* user, const XML_Char*) { static_cast<Tree*>(user)->open.pop_back(); }

void XMLCALL on_text(void* user, const XML_Char* s, int len) {
  auto* t = static_cast<Tree*>(user);
  if (!t->open.empty()) t->open.back()->text.append(s, static_cast<size_t>(len));
}

// The tree of the strict pass's text; false where expat refuses what the strict reader
// allows by design: an attribute given twice, and names beyond ASCII (expat's name tables
// are not the strict reader's).
bool expat_tree(const std::string& root, Tree& t) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &t);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  const bool ok = XML_Parse(p, root.data(), static_cast<int>(root.size()), 1) == XML_STATUS_OK;
  const XML_Error code = XML_GetErrorCode(p);
  XML_ParserFree(p);
  if (ok) return true;
  const bool ascii = std::all_of(root.begin(), root.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  fuzz::expect(code == XML_ERROR_DUPLICATE_ATTRIBUTE || !ascii, "expat refuses what the strict pass accepted",
               std::string(XML_ErrorString(code)) + " | " + root);
  return false;
}

std::vector<const Node*> kids(const Node& n, std::string_view name) {
  std::vector<const Node*> out;
  for (const Node& k : n.kids)
    if (local_name(k.name) == name) out.push_back(&k);
  return out;
}

// A single text field: its last occurrence.
std::string last(const Node& n, std::string_view name) {
  const auto k = kids(n, name);
  return k.empty() ? "" : k.back()->text;
}

// A list field: every occurrence.
std::vector<std::string> all(const Node& n, std::string_view name) {
  std::vector<std::string> out;
  for (const Node* k : kids(n, name)) out.push_back(k->text);
  return out;
}

// A text field of a nested record, which every occurrence of the record fills again.
std::string nested_last(const Node& n, std::string_view rec, std::string_view name) {
  std::string out;
  for (const Node* r : kids(n, rec))
    if (!kids(*r, name).empty()) out = last(*r, name);
  return out;
}

void agree(const std::string& read, const std::string& expat, const char* what) {
  fuzz::expect(read == expat, what, read + " | " + expat);
}
void agree(const std::vector<std::string>& read, const std::vector<std::string>& expat, const char* what) {
  fuzz::expect(read == expat, what, std::to_string(read.size()) + " | " + std::to_string(expat.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s = service::scrape;
  const std::string_view doc = fuzz::text_of(data, size);

  Verdict v{nfo::strict_root(doc), {}, doc.find("&#") != std::string_view::npos};
  if (v.strict) {
    // The flags the readers parse with.
    pugi::xml_document d;
    const unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata;
    const pugi::xml_parse_result parsed = d.load_buffer(v.strict->data(), v.strict->size(), flags, pugi::encoding_utf8);
    fuzz::expect(static_cast<bool>(parsed), "pugixml refuses what the strict pass accepted",
                 std::string(parsed.description()) + " | " + *v.strict);
    v.top = d.document_element().name();
    fuzz::expect(!v.top.empty(), "the strict pass's text has no root element", *v.strict);
  }

  const auto jm = decode<nfo::JellyfinMovie>(doc, v, "movie", false);
  const auto jt = decode<nfo::JellyfinTvshow>(doc, v, "tvshow", false);
  const auto js = decode<nfo::JellyfinSeason>(doc, v, "season", false);
  const auto je = decode<nfo::JellyfinEpisodedetails>(doc, v, "episodedetails", false);
  const auto km = decode<nfo::KodiMovie>(doc, v, "movie", true);
  const auto kt = decode<nfo::KodiTVShow>(doc, v, "tvshow", true);
  const auto ke = decode<nfo::KodiEpisodedetails>(doc, v, "episodedetails", true);

  if (km) {
    fuzz::expect(jm.has_value(), "a Kodi movie that is no Jellyfin movie");
    same(jm->title, km->title, "the two movie readers read two titles");
    same(jm->originaltitle, km->originaltitle, "the two movie readers read two original titles");
    same(jm->plot, km->plot, "the two movie readers read two plots");
    same(jm->tagline, km->tagline, "the two movie readers read two taglines");
    same(jm->premiered, km->premiered, "the two movie readers read two premiere dates");
    same(jm->year, km->year, "the two movie readers read two years");
    same(jm->country, km->country, "the two movie readers read two countries");
    same(jm->director, km->director, "the two movie readers read two directors");
    same(jm->dateadded, km->dateadded, "the two movie readers read two dates added");
    same(jm->id, km->id, "the two movie readers read two ids");
    same(jm->genre, km->genre, "the two movie readers read two genre lists");
    same(jm->tag, km->tag, "the two movie readers read two tag lists");
  }
  if (kt) {
    fuzz::expect(jt.has_value(), "a Kodi tvshow that is no Jellyfin tvshow");
    same(jt->title, kt->title, "the two tvshow readers read two titles");
    same(jt->originaltitle, kt->originaltitle, "the two tvshow readers read two original titles");
    same(jt->plot, kt->plot, "the two tvshow readers read two plots");
    same(jt->outline, kt->outline, "the two tvshow readers read two outlines");
    same(jt->premiered, kt->premiered, "the two tvshow readers read two premiere dates");
    same(jt->status, kt->status, "the two tvshow readers read two states");
    same(jt->genre, kt->genre, "the two tvshow readers read two genre lists");
  }
  if (ke) {
    fuzz::expect(je.has_value(), "a Kodi episode that is no Jellyfin episode");
    same(je->title, ke->title, "the two episode readers read two titles");
    same(je->showtitle, ke->showtitle, "the two episode readers read two show titles");
    same(je->plot, ke->plot, "the two episode readers read two plots");
    same(je->aired, ke->aired, "the two episode readers read two air dates");
    same(je->credits, ke->credits, "the two episode readers read two credits");
    same(je->dateadded, ke->dateadded, "the two episode readers read two dates added");
  }

  Tree tree;
  if (v.strict && expat_tree(*v.strict, tree)) {
    const Node& top = tree.top;
    if (jm) {
      agree(jm->Text, top.text, "a movie's own text is not expat's");
      agree(jm->title, last(top, "title"), "a movie's title is not expat's");
      agree(jm->plot, last(top, "plot"), "a movie's plot is not expat's");
      agree(jm->premiered, last(top, "premiered"), "a movie's premiere date is not expat's");
      agree(jm->tmdbid, last(top, "tmdbid"), "a movie's tmdbid is not expat's");
      agree(jm->genre, all(top, "genre"), "a movie's genres are not expat's");
      agree(jm->writer, all(top, "writer"), "a movie's writers are not expat's");
      agree(jm->art.poster, nested_last(top, "art", "poster"), "a movie's poster is not expat's");
      const auto actors = kids(top, "actor");
      fuzz::expect(jm->actor.size() == actors.size(), "a movie's actors are not expat's");
      for (size_t i = 0; i < actors.size(); ++i) {
        agree(jm->actor[i].Text, actors[i]->text, "an actor's own text is not expat's");
        agree(jm->actor[i].name, last(*actors[i], "name"), "an actor's name is not expat's");
      }
    }
    if (km) {
      const auto ids = kids(top, "uniqueid");
      fuzz::expect(km->uniqueid.size() == ids.size(), "a Kodi movie's uniqueids are not expat's");
      for (size_t i = 0; i < ids.size(); ++i) agree(km->uniqueid[i].Text, ids[i]->text, "a uniqueid is not expat's");
      const auto thumbs = kids(top, "thumb");
      fuzz::expect(km->thumb.size() == thumbs.size(), "a Kodi movie's thumbs are not expat's");
      for (size_t i = 0; i < thumbs.size(); ++i) agree(km->thumb[i].Text, thumbs[i]->text, "a thumb is not expat's");
      agree(km->set.name, nested_last(top, "set", "name"), "a Kodi movie's set is not expat's");
    }
    if (jt) {
      agree(jt->Text, top.text, "a tvshow's own text is not expat's");
      agree(jt->title, last(top, "title"), "a tvshow's title is not expat's");
      agree(jt->season, last(top, "season"), "a tvshow's season is not expat's");
      agree(jt->director, all(top, "director"), "a tvshow's directors are not expat's");
      std::string url;
      for (const Node* g : kids(top, "episodeguide"))
        for (const Node* u : kids(*g, "url")) url = u->text;
      agree(jt->episodeguide.url.Text, url, "a tvshow's episode guide is not expat's");
    }
    if (kt) {
      const auto named = kids(top, "namedseason");
      agree(kt->namedseason.Text, named.empty() ? "" : named.back()->text, "a named season is not expat's");
    }
    if (js) {
      agree(js->title, last(top, "title"), "a season's title is not expat's");
      agree(js->seasonnumber, last(top, "seasonnumber"), "a season's number is not expat's");
      agree(js->art.poster, nested_last(top, "art", "poster"), "a season's poster is not expat's");
    }
    if (je) {
      agree(je->title, last(top, "title"), "an episode's title is not expat's");
      agree(je->dateadded, last(top, "dateadded"), "an episode's date added is not expat's");
      agree(je->episode, last(top, "episode"), "an episode's number is not expat's");
    }
  }

  // The entries, from a show and a season with ids of their own.
  s::Product show;
  show.ID = 7;
  show.TmdbID = 11;
  show.Title = "show";
  s::Product season = show;
  season.ID = 8;
  season.SeasonName = "season";
  if (jm) check_entry(s::nfoMovieEntry(*jm), jm->genre, jm->premiered);
  if (km) check_entry(s::nfoMovieEntry(*km), km->genre, km->premiered);
  if (jt) check_entry(s::nfoTvEntry(*jt), jt->genre, jt->premiered);
  if (kt) check_entry(s::nfoTvEntry(*kt), kt->genre, kt->premiered);
  if (js) check_entry(s::nfoSeasonEntry(show, *js), {}, js->premiered);
  if (kt) check_entry(s::nfoSeasonEntry(show, *kt), {}, kt->premiered);
  if (je) check_entry(s::nfoEpisodeEntry(season, *je), {}, je->dateadded);
  if (ke) check_entry(s::nfoEpisodeEntry(season, *ke), {}, ke->premiered);
  return 0;
}
