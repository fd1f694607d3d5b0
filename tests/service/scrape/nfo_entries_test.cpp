// The entries NFO records give: where each NFO file is looked for, how the Jellyfin texts
// read as numbers and dates, and the Kodi records' ids, posters and ratings.
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkgs/nfo/nfo.hpp"
#include "service/scrape/search.hpp"
#include "support/support.hpp"

using namespace service::scrape;
namespace nfo = pkgs::nfo;

namespace {

template <class R>
R decoded(const std::string& doc) {
  // A decode failure is recorded with the document and the error, but a default R is returned so
  // the test goes on.
  auto r = nfo::DecodeNfoT<R>(doc);
  EXPECT_TRUE(r) << doc << ": " << (r ? "" : r.error().msg);
  return r ? *r : R{};
}

}  // namespace

TEST(NfoEntries, WhereTheFileIsAndWhetherItExists) {
  // The part after the last dot of the file name becomes "nfo", or ".nfo" is added when there is
  // no dot; a dot in a folder name ("/m.d") is not taken, and a name that is only ".mkv" becomes
  // ".nfo".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/m/A.Movie.mkv", "/m/A.Movie.nfo"}, {"/m/Movie", "/m/Movie.nfo"}, {"/m/.mkv", "/m/.nfo"},
      {"/m.d/Movie", "/m.d/Movie.nfo"},     {"Movie.mkv", "Movie.nfo"},
  };
  for (const auto& [video, want] : rows) {
    EXPECT_EQ(MovieFilenameNfo(video).first, want);
    EXPECT_EQ(EpisodeFilenameNfo(video).first, want);
  }
  testsupport::TempDir dir;
  // The second value tells whether the file exists; a show's NFO is tvshow.nfo inside the folder.
  EXPECT_EQ(TvFilenameNfo(dir.path()), std::make_pair(dir.path() + "/tvshow.nfo", false));
  dir.mkdir("season.nfo");  // anything of that name exists
  EXPECT_EQ(SeasonFilenameNfo(dir.path()), std::make_pair(dir.path() + "/season.nfo", true));
  // A symlink to nothing counts as absent, so existence follows the link.
  ASSERT_EQ(::symlink("nowhere", dir.join("gone.nfo").c_str()), 0);
  EXPECT_FALSE(MovieFilenameNfo(dir.join("gone.mkv")).second);
}

TEST(NfoEntries, JellyfinTextsReadWholeOrNotAtAll) {
  struct Row {
    std::string tmdbid, rating, collection, premiered;
    int64_t id;
    float vote;
    std::optional<int64_t> collection_id;
    std::string date;  // stored form, "" for none
  };
  // tmdbid takes a leading + or zeros but not spaces, decimals or overflow (0). A rating that
  // overflows float, is padded, NaN or infinite gives 0, while the hex "0x1p3" reads as 8.
  // collectionnumber keeps 0 and -3 but leaves nothing for "", "x", "1.0" or " 1". A date must be
  // exactly YYYY-MM-DD and a real day: 2020-02-29 passes, 2019-02-29 fails, and year 0000 is
  // accepted.
  const std::vector<Row> rows = {
      {"603", "7.8", "10", "2019-05-01", 603, 7.8f, 10, "2019-05-01 00:00:00+00:00"},
      {"+603", "1e39", "0", "2020-02-29", 603, 0, 0, "2020-02-29 00:00:00+00:00"},
      {"0603", " 7", "-3", "0000-01-01", 603, 0, -3, "0000-01-01 00:00:00+00:00"},
      {" 603 ", "NaN", "", "2019-02-29", 0, 0, std::nullopt, ""},
      {"603.0", "-Inf", "x", "2019-5-1", 0, 0, std::nullopt, ""},
      {"99999999999999999999", "0x1p3", "1.0", "2019-05-01T00:00:00", 0, 8, std::nullopt, ""},
      {"", "", " 1", "2019-05-01 ", 0, 0, std::nullopt, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.tmdbid + "|" + r.rating + "|" + r.collection + "|" + r.premiered);
    nfo::JellyfinMovie m;
    m.tmdbid = r.tmdbid;
    m.rating = r.rating;
    m.collectionnumber = r.collection;
    m.premiered = r.premiered;
    const Product p = nfoMovieEntry(m);
    EXPECT_EQ(p.TmdbID, r.id);
    EXPECT_EQ(p.VoteAverage, r.vote);
    EXPECT_EQ(p.CollectionID, r.collection_id);
    EXPECT_EQ(p.ReleaseDate ? p.ReleaseDate->Stored() : "", r.date);
  }
}

TEST(NfoEntries, JellyfinFieldsOfEachKind) {
  const auto movie = nfoMovieEntry(decoded<nfo::JellyfinMovie>(
      "<movie><title> T </title><plot>p</plot><genre>Drama</genre><genre> Crime</genre><genre/>"
      "<art><poster>/x/p.png</poster></art><uniqueid type=\"tmdb\">5</uniqueid></movie>"));
  // The NFO title is kept as written, padding included.
  EXPECT_EQ(movie.Title, " T ");
  EXPECT_EQ(movie.Overview, "p");
  EXPECT_EQ(movie.GenreStr, "Drama, Crime,");
  ASSERT_EQ(movie.Genres.size(), 3u);
  EXPECT_EQ(movie.Genres[2].Name, "");
  // Cover is the poster path as written, not a downloaded file.
  EXPECT_EQ(movie.Cover, "/x/p.png");
  EXPECT_EQ(movie.TmdbID, 0);  // the Jellyfin record has no uniqueid

  const auto show = nfoTvEntry(decoded<nfo::JellyfinTvshow>(
      "<tvshow><title>S</title><season>4</season><rating>8.5</rating><art><poster>u</poster></art></tvshow>"));
  EXPECT_EQ(show.SeasonCount, 4);
  EXPECT_EQ(show.VoteAverage, 8.5f);
  EXPECT_EQ(show.Cover, "u");

  Product parent;
  parent.ID = 12;
  parent.MediaID = 3;
  parent.Title = "Show";
  parent.TmdbID = 1396;
  parent.SeasonName = "第 1 季";
  const auto season = nfoSeasonEntry(parent, decoded<nfo::JellyfinSeason>(
                                                 "<season><title>One</title><seasonnumber>2</seasonnumber></season>"));
  // The season takes ParentID, MediaID, Title and TmdbID from the parent but replaces its
  // SeasonName with its own title.
  EXPECT_EQ(season.ParentID, 12);
  EXPECT_EQ(season.MediaID, 3);
  EXPECT_EQ(season.Title, "Show");
  EXPECT_EQ(season.TmdbID, 1396);
  EXPECT_EQ(season.SeasonName, "One");
  EXPECT_EQ(season.SeasonNumber, 2);

  // An episode's date is its dateadded, and a date alone.
  for (const auto& [doc, date] : std::vector<std::pair<std::string, std::string>>{
           {"<dateadded>2019-05-01</dateadded>", "2019-05-01 00:00:00+00:00"},
           {"<dateadded>2019-05-01 20:15:00</dateadded>", ""},
           {"<aired>2019-05-01</aired>", ""}}) {
    const auto e = nfoEpisodeEntry(parent, decoded<nfo::JellyfinEpisodedetails>(
                                               "<episodedetails><title>E</title><episode>3</episode>" + doc +
                                               "</episodedetails>"));
    // Only a date-only dateadded gives a date: a time after it, or an aired tag alone, leaves
    // none.
    EXPECT_EQ(e.ReleaseDate ? e.ReleaseDate->Stored() : "", date) << doc;
    EXPECT_EQ(e.EpisodeName, "E");
    EXPECT_EQ(e.EpisodeNumber, 3);
    // SeasonName comes from the parent; SeasonNumber stays 0 here.
    EXPECT_EQ(e.SeasonName, "第 1 季");
    EXPECT_EQ(e.SeasonNumber, 0);
    EXPECT_EQ(e.ParentID, 12);
  }
}

TEST(NfoEntries, KodiIdsPostersAndRatings) {
  struct Row {
    std::string inner;
    int64_t id;
    std::string cover;
    float vote;
  };
  const std::vector<Row> rows = {
      {"<uniqueid type=\"tmdb\">abc</uniqueid><uniqueid type=\"imdb\">7</uniqueid><uniqueid type=\"tmdb\">603</uniqueid>",
       603, "", 0},
      {"<uniqueid type=\" tmdb\">1</uniqueid><uniqueid type=\"TMDB\">2</uniqueid>", 0, "", 0},
      {"<thumb aspect=\"banner\">b</thumb><thumb aspect=\"poster\">p</thumb>", 0, "p", 0},
      {"<thumb aspect=\"banner\">b</thumb><thumb aspect=\"poster\"></thumb>", 0, "b", 0},
      {"<thumb>only</thumb>", 0, "only", 0},
      {"<ratings><rating name=\"imdb\"><value>9</value></rating><rating name=\"trakt\"><value>7.5</value></rating>"
       "<rating name=\"trakt\"><value>1</value></rating></ratings>",
       0, "", 7.5f},
      {"<ratings><rating name=\"trakt\"><value>NaN</value></rating></ratings>", 0, "", 0},
      {"<ratings><rating name=\"trakt\"><value>1e300</value></rating></ratings>", 0, "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.inner);
    const auto m = nfoMovieEntry(decoded<nfo::KodiMovie>("<movie>" + r.inner + "</movie>"));
    EXPECT_EQ(m.TmdbID, r.id);
    EXPECT_EQ(m.Cover, r.cover);
    EXPECT_EQ(m.VoteAverage, r.vote);
  }
  // A show's cover is its poster thumb alone.
  EXPECT_EQ(nfoTvEntry(decoded<nfo::KodiTVShow>("<tvshow><thumb>only</thumb><season>3</season></tvshow>")).Cover, "");
  EXPECT_EQ(nfoTvEntry(decoded<nfo::KodiTVShow>("<tvshow><season>3</season></tvshow>")).SeasonCount, 3);
  // A Kodi episode takes its own id over the season's, its premiered as its date.
  Product season;
  season.TmdbID = 5;
  const auto e = nfoEpisodeEntry(season, decoded<nfo::KodiEpisodedetails>(
                                             "<episodedetails><episode>4</episode><premiered>2019-05-01</premiered>"
                                             "<dateadded>2020-01-01</dateadded></episodedetails>"));
  EXPECT_EQ(e.TmdbID, 5);
  EXPECT_EQ(e.EpisodeNumber, 4);
  // The date comes from premiered, not from the later dateadded.
  EXPECT_EQ(e.ReleaseDate->Stored(), "2019-05-01 00:00:00+00:00");
}
