// The NFO metadata files that other media managers write beside movies, shows, seasons and
// episodes, in the Jellyfin and the Kodi layouts, and their strict reading.
//
// A document is accepted exactly when a strict XML reader accepts it: well-formed UTF-8 up
// to the end of the root element (what follows it is never read), only the five predefined
// entities and character references naming an XML character (a DOCTYPE's own entities are
// neither expanded nor fetched), no "--" inside a comment, no "<" inside an attribute value,
// and no declaration of another version or encoding. Elements and attributes match by their
// local name, case-sensitively; undeclared ones are ignored at any depth. A text field takes
// the character data directly inside its element as it stands (CR LF and lone CR become LF);
// a single field takes its last occurrence, a nested record is filled again in place, a
// list gets one item per occurrence.
//
// Every field of the Jellyfin records is text. The typed fields of the Kodi records (int64,
// double, bool) read an empty text as 0 or false and otherwise the text trimmed of Unicode
// blanks, which must read (as a decimal integer, a number, or one of 1 t T TRUE true True
// 0 f F FALSE false False), or the whole decode fails; a number that reads as NaN or an
// infinity counts as 0.
//
// Each record is declared once, as a struct with its description (BOOST_DESCRIBE_STRUCT),
// and read through it: a member named Text takes the element's own character data, the
// members kAttributes names take the attributes of their name, every other member takes the
// child elements of its name (a trailing "_" is no part of the name: default_ is "default").
// A root record names its root element in kRoot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "lib/error/error.hpp"

namespace pkgs::nfo {

// The largest NFO file read.
inline constexpr int64_t kMaxNfoBytes = int64_t{4} << 20;

// ---------------------------------------------------------------- Jellyfin layout
// Text is the character data directly inside the element itself.

struct JellyfinActor {
  std::string Text, name, role, type, sortorder, thumb;
};
BOOST_DESCRIBE_STRUCT(JellyfinActor, (), (Text, name, role, type, sortorder, thumb))

struct JellyfinArt {
  std::string Text, poster, fanart;
};
BOOST_DESCRIBE_STRUCT(JellyfinArt, (), (Text, poster, fanart))

struct JellyfinPosterArt {
  std::string Text, poster;
};
BOOST_DESCRIBE_STRUCT(JellyfinPosterArt, (), (Text, poster))

struct JellyfinFileinfo {
  std::string Text, streamdetails;
};
BOOST_DESCRIBE_STRUCT(JellyfinFileinfo, (), (Text, streamdetails))

struct JellyfinEpisodeguideUrl {
  static constexpr std::string_view kAttributes[] = {"cache"};

  std::string Text, cache;  // cache is an attribute
};
BOOST_DESCRIBE_STRUCT(JellyfinEpisodeguideUrl, (), (Text, cache))

struct JellyfinEpisodeguide {
  std::string Text;
  JellyfinEpisodeguideUrl url;
};
BOOST_DESCRIBE_STRUCT(JellyfinEpisodeguide, (), (Text, url))

// Root movie.
struct JellyfinMovie {
  static constexpr std::string_view kRoot = "movie";

  std::string Text, plot, lockdata, dateadded, title, originaltitle, director;
  std::vector<std::string> writer, credits;
  std::string rating, year, mpaa, collectionnumber, imdbid, tmdbid, premiered, releasedate, criticrating, tagline,
      country;
  std::vector<std::string> genre, studio, tag;
  JellyfinArt art;
  std::vector<JellyfinActor> actor;
  std::string id, set;
  JellyfinFileinfo fileinfo;
};
BOOST_DESCRIBE_STRUCT(JellyfinMovie, (), (Text, plot, lockdata, dateadded, title, originaltitle, director, writer,
                                          credits, rating, year, mpaa, collectionnumber, imdbid, tmdbid, premiered,
                                          releasedate, criticrating, tagline, country, genre, studio, tag, art, actor,
                                          id, set, fileinfo))

// Root tvshow.
struct JellyfinTvshow {
  static constexpr std::string_view kRoot = "tvshow";

  std::string Text, plot, outline, lockdata, dateadded, title, originaltitle;
  std::vector<std::string> director;
  std::string rating, year, mpaa, imdb_id, tmdbid, premiered, releasedate, enddate, runtime;
  std::vector<std::string> genre, studio, tag;
  std::string tvrageid, tvdbid;
  JellyfinArt art;
  std::vector<JellyfinActor> actor;
  std::string id;
  JellyfinEpisodeguide episodeguide;
  std::string season, episode, status;
};
BOOST_DESCRIBE_STRUCT(JellyfinTvshow, (), (Text, plot, outline, lockdata, dateadded, title, originaltitle, director,
                                           rating, year, mpaa, imdb_id, tmdbid, premiered, releasedate, enddate,
                                           runtime, genre, studio, tag, tvrageid, tvdbid, art, actor, id, episodeguide,
                                           season, episode, status))

// Root season.
struct JellyfinSeason {
  static constexpr std::string_view kRoot = "season";

  std::string Text, plot, outline, lockdata, dateadded, title;
  std::vector<std::string> director;
  std::string writer, credits, year, premiered, releasedate;
  JellyfinPosterArt art;
  std::vector<JellyfinActor> actor;
  std::string seasonnumber;
};
BOOST_DESCRIBE_STRUCT(JellyfinSeason, (), (Text, plot, outline, lockdata, dateadded, title, director, writer, credits,
                                           year, premiered, releasedate, art, actor, seasonnumber))

// Root episodedetails.
struct JellyfinEpisodedetails {
  static constexpr std::string_view kRoot = "episodedetails";

  std::string Text, plot, lockdata, dateadded, title, director, writer, credits, rating, year, imdbid, tvdbid,
      tvrageid;
  JellyfinPosterArt art;
  std::vector<JellyfinActor> actor;
  std::string showtitle, episode, season, aired;
  JellyfinFileinfo fileinfo;
};
BOOST_DESCRIBE_STRUCT(JellyfinEpisodedetails, (), (Text, plot, lockdata, dateadded, title, director, writer, credits,
                                                   rating, year, imdbid, tvdbid, tvrageid, art, actor, showtitle,
                                                   episode, season, aired, fileinfo))

// ---------------------------------------------------------------- Kodi layout
// Text is the element's own character data: an image link, an id, a season's name.

struct Rating {
  static constexpr std::string_view kAttributes[] = {"name", "max", "default_"};

  std::string name;   // attribute
  int64_t max = 0;    // attribute
  bool default_ = false;  // attribute "default"
  double value = 0;
  int64_t votes = 0;
};
BOOST_DESCRIBE_STRUCT(Rating, (), (name, max, default_, value, votes))

struct Ratings {
  std::vector<Rating> rating;
};
BOOST_DESCRIBE_STRUCT(Ratings, (), (rating))

struct Thumb {
  static constexpr std::string_view kAttributes[] = {"spoof", "aspect", "cache", "preview", "colors"};

  std::string spoof, aspect, cache, preview, colors;  // attributes
  std::string Text;
};
BOOST_DESCRIBE_STRUCT(Thumb, (), (spoof, aspect, cache, preview, colors, Text))

struct Fanart {
  std::vector<Thumb> thumb;
};
BOOST_DESCRIBE_STRUCT(Fanart, (), (thumb))

struct UniqueId {
  static constexpr std::string_view kAttributes[] = {"type", "default_"};

  std::string type;       // attribute
  bool default_ = false;  // attribute "default"
  std::string Text;
};
BOOST_DESCRIBE_STRUCT(UniqueId, (), (type, default_, Text))

struct Actor {
  std::string name, role;
  int64_t order = 0;
  std::string thumb;
};
BOOST_DESCRIBE_STRUCT(Actor, (), (name, role, order, thumb))

struct StreamVideo {
  std::string codec, aspect;
  int64_t width = 0, height = 0, durationinseconds = 0;
  std::string stereomode;
};
BOOST_DESCRIBE_STRUCT(StreamVideo, (), (codec, aspect, width, height, durationinseconds, stereomode))

struct StreamAudio {
  std::string codec, language;
  int64_t channels = 0;
};
BOOST_DESCRIBE_STRUCT(StreamAudio, (), (codec, language, channels))

struct StreamSubtitle {
  std::string language;
};
BOOST_DESCRIBE_STRUCT(StreamSubtitle, (), (language))

struct StreamDetails {
  std::vector<StreamVideo> video;
  std::vector<StreamAudio> audio;
  std::vector<StreamSubtitle> subtitle;
};
BOOST_DESCRIBE_STRUCT(StreamDetails, (), (video, audio, subtitle))

struct FileInfo {
  StreamDetails streamdetails;
};
BOOST_DESCRIBE_STRUCT(FileInfo, (), (streamdetails))

struct Set {
  std::string name, overview;
};
BOOST_DESCRIBE_STRUCT(Set, (), (name, overview))

struct Resume {
  double position = 0, total = 0;
};
BOOST_DESCRIBE_STRUCT(Resume, (), (position, total))

struct NamedSeason {
  static constexpr std::string_view kAttributes[] = {"number"};

  int64_t number = 0;  // attribute
  std::string Text;
};
BOOST_DESCRIBE_STRUCT(NamedSeason, (), (number, Text))

// Root movie.
struct KodiMovie {
  static constexpr std::string_view kRoot = "movie";

  std::string title, originaltitle, sorttitle;
  Ratings ratings;
  double userrating = 0;
  int64_t top250 = 0;
  std::string outline, plot, tagline;
  int64_t runtime = 0;
  std::vector<Thumb> thumb;
  Fanart fanart;
  std::string mpaa;
  int64_t playcount = 0;
  std::string lastplayed, id;
  std::vector<UniqueId> uniqueid;
  std::vector<std::string> genre, tag;
  Set set;
  std::string country, credits, director, premiered, year, status, code, aired, studio, trailer;
  FileInfo fileinfo;
  std::vector<Actor> actor;
  Resume resume;
  std::string dateadded;
};
BOOST_DESCRIBE_STRUCT(KodiMovie, (), (title, originaltitle, sorttitle, ratings, userrating, top250, outline, plot,
                                      tagline, runtime, thumb, fanart, mpaa, playcount, lastplayed, id, uniqueid, genre,
                                      tag, set, country, credits, director, premiered, year, status, code, aired,
                                      studio, trailer, fileinfo, actor, resume, dateadded))

// Root tvshow (also read from a season.nfo rooted tvshow).
struct KodiTVShow {
  static constexpr std::string_view kRoot = "tvshow";

  std::string title, originaltitle, showtitle;
  Ratings ratings;
  int64_t userrating = 0, top250 = 0, season = 0, episode = 0, displayseason = 0, displayepisode = 0;
  std::string outline, plot, tagline;
  int64_t runtime = 0;
  std::vector<Thumb> thumb;
  Fanart fanart;
  std::string mpaa;
  int64_t playcount = 0;
  std::string lastplayed;
  int64_t id = 0;
  std::vector<UniqueId> uniqueid;
  std::vector<std::string> genre;
  std::string premiered, year, status, code, aired, studio;
  std::vector<Actor> actor;
  NamedSeason namedseason;
  Resume resume;
  std::string dateadded;
};
BOOST_DESCRIBE_STRUCT(KodiTVShow, (), (title, originaltitle, showtitle, ratings, userrating, top250, season, episode,
                                       displayseason, displayepisode, outline, plot, tagline, runtime, thumb, fanart,
                                       mpaa, playcount, lastplayed, id, uniqueid, genre, premiered, year, status, code,
                                       aired, studio, actor, namedseason, resume, dateadded))

// Root episodedetails.
struct KodiEpisodedetails {
  static constexpr std::string_view kRoot = "episodedetails";

  std::string title, showtitle;
  Ratings ratings;
  double userrating = 0;
  int64_t top250 = 0, season = 0, episode = 0, displayseason = 0, displayepisode = 0;
  std::string outline, plot, tagline;
  int64_t runtime = 0;
  std::vector<Thumb> thumb;
  std::string mpaa;
  int64_t playcount = 0;
  std::string lastplayed, id;
  std::vector<UniqueId> uniqueid;
  std::vector<std::string> genre;
  std::string credits, director, premiered, year, status, code, aired, studio, trailer;
  FileInfo fileinfo;
  std::vector<Actor> actor;
  Resume resume;
  std::string dateadded;
};
BOOST_DESCRIBE_STRUCT(KodiEpisodedetails, (), (title, showtitle, ratings, userrating, top250, season, episode,
                                               displayseason, displayepisode, outline, plot, tagline, runtime, thumb,
                                               mpaa, playcount, lastplayed, id, uniqueid, genre, credits, director,
                                               premiered, year, status, code, aired, studio, trailer, fileinfo, actor,
                                               resume, dateadded))

// Decodes a whole document into the record (filled from its defaults); the error says why
// the document was refused.
lib::Status Decode(std::string_view doc, JellyfinMovie& out);
lib::Status Decode(std::string_view doc, JellyfinTvshow& out);
lib::Status Decode(std::string_view doc, JellyfinSeason& out);
lib::Status Decode(std::string_view doc, JellyfinEpisodedetails& out);
lib::Status Decode(std::string_view doc, KodiMovie& out);
lib::Status Decode(std::string_view doc, KodiTVShow& out);
lib::Status Decode(std::string_view doc, KodiEpisodedetails& out);

template <class R>
lib::Result<R> DecodeNfoT(std::string_view doc) {
  R rec;
  TRY(Decode(doc, rec));
  return rec;
}

// The bytes of an NFO file: a regular file of at most kMaxNfoBytes, read without blocking
// (a FIFO, device or folder of that name is a read failure).
lib::Result<std::string> ReadNfo(const std::string& path);

// Reads the whole file and decodes it into a new record; the read or decode error otherwise.
template <class R>
lib::Result<R> ReadDecodeNfoT(const std::string& path) {
  const std::string doc = TRY(ReadNfo(path));
  return DecodeNfoT<R>(doc);
}

}  // namespace pkgs::nfo
