// Catalogue writes and their covers: which source each entry's cover comes from, what a
// failed download or copy leaves (a warn line, no file), that the create decides whether a
// cover takes its name, and the lookups and removals by key.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gen/catalogue_query/catalogue_query.hpp"
#include "scrape_case.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/store.hpp"
#include "service/storage/settings.hpp"

using namespace service::scrape;
using scrapetest::ScrapeCase;
using testsupport::FakeAnswer;
namespace fx = testsupport::tmdb_fixtures;

namespace {

// Gives each row its own key by feeding the type, source, TMDB id and path to genMovieGV, so rows
// in one test never collide. The source goes into Cover, where Insert receives it; the tests
// expect Insert to move it to Pic and leave in Cover either the stored file name or an empty
// string.
Product entry(std::string type, std::string source, int64_t tmdb_id = 0, std::string path = {}) {
  Product p;
  p.GV = genMovieGV(1, "/lib/" + type + "/" + source + std::to_string(tmdb_id) + path);
  p.Type = std::move(type);
  p.Cover = std::move(source);
  p.TmdbID = tmdb_id;
  p.Path = std::move(path);
  p.MediaID = 1;
  p.Success = true;
  return p;
}

// Only the permission bits are kept; a failed stat gives 0, which no expected mode matches.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Store : public ScrapeCase {
 protected:
  std::string image_url(const std::string& file) const { return tmdb.image_base() + "/img/" + file; }
};

}  // namespace

// Each row has TMDB id 7 and a real video, so the address is the only allowed source; checked are
// the bytes, the file mode, the Cover name, the warn line and that the images route was never
// asked.
TEST_F(Store, AnAddressIsDownloadedAndTheEntryIsDoneWhateverHappens) {
  tmdb.on("/img/ok.jpg", testsupport::image_answer(scrapetest::jpeg("JPEGBYTES")));
  // Registered percent-encoded: the address with a blank must reach the server escaped to be
  // answered.
  tmdb.on("/img/a%20b.jpg", testsupport::image_answer(scrapetest::jpeg("BLANK")));
  tmdb.on("/img/missing.jpg", testsupport::status_answer(404, "no such image"));
  tmdb.on("/img/moved.jpg", testsupport::redirect_answer(302, tmdb.image_base() + "/img/ok.jpg"));
  // A redirect to a file: address has to be refused by curl and yield no cover.
  tmdb.on("/img/to-file.jpg", testsupport::redirect_answer(302, "file:///etc/passwd"));
  // A redirect to itself runs until libcurl's redirect limit, seen as the "Maximum (10) redirects
  // followed" warning.
  tmdb.on("/img/loop.jpg", testsupport::redirect_answer(302, tmdb.image_base() + "/img/loop.jpg"));
  tmdb.on("/img/empty.jpg", testsupport::status_answer(204));
  tmdb.on("/img/page.jpg", testsupport::typed_answer(200, "text/html", "<html>gone</html>"));
  // A 304 counts as a failed download, the same as a 404.
  tmdb.on("/img/not-modified.jpg", testsupport::status_answer(304));
  tmdb.on("/3/movie/7/images", testsupport::json_answer(200, fx::kPosters));
  struct Row {
    std::string source;
    std::optional<std::string> file;  // the cover's bytes, none when no file
    std::string warning;              // "" for none
  };
  const std::vector<Row> rows = {
      {image_url("ok.jpg"), scrapetest::jpeg("JPEGBYTES"), ""},
      {image_url("a b.jpg"), scrapetest::jpeg("BLANK"), ""},
      {image_url("moved.jpg"), scrapetest::jpeg("JPEGBYTES"), ""},
      // What is no picture is no cover: an empty body, a page.
      {image_url("empty.jpg"), std::nullopt, "cover " + image_url("empty.jpg") + " is no picture"},
      {image_url("page.jpg"), std::nullopt, "cover " + image_url("page.jpg") + " is no picture"},
      {image_url("missing.jpg"), std::nullopt, "The requested URL returned error: 404"},
      {image_url("not-modified.jpg"), std::nullopt, "The requested URL returned error: 304"},
      {image_url("to-file.jpg"), std::nullopt, "Protocol \"file\" not supported or disabled in libcurl"},
      {image_url("loop.jpg"), std::nullopt, "Maximum (10) redirects followed"},
      {"file:///etc/passwd", std::nullopt, "Protocol \"file\" not supported or disabled in libcurl"},
      {"C:\\x.jpg", std::nullopt, "URL using bad/illegal format or missing URL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    // Counts taken before each row so the checks below look at this row's requests and warnings
    // alone.
    const size_t before = tmdb.request_count();
    const size_t warned = warnings().size();
    // A TMDB id and a video: neither the image list nor a frame may stand in for the address.
    Product p = entry("movie", row.source, 7, scrapetest::video_fixture());
    const std::string gv = p.GV;
    ASSERT_TRUE(Insert(p));
    // The entry names a cover only when there is one.
    EXPECT_EQ(p.Cover, row.file ? gv + ".jpg" : "");
    EXPECT_EQ(p.Pic, row.source);
    ASSERT_TRUE(Query(gv));
    const std::string path = cover_path(gv + ".jpg");
    if (row.file) {
      EXPECT_EQ(testsupport::read_file(path), *row.file);
      // The expected mode is 0666 less the process umask, which the lambda reads by setting it and
      // putting it back; with umask 022 that is 0644.
      EXPECT_EQ(mode_of(path), 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    } else {
      EXPECT_FALSE(testsupport::exists(path));
    }
    auto w = warnings();
    if (row.warning.empty()) {
      EXPECT_EQ(w.size(), warned);
    } else {
      ASSERT_EQ(w.size(), warned + 1);
      EXPECT_EQ(w.back(), row.warning);
    }
    // Even after a failed download the images route stays unasked, so TMDB never stands in for a
    // given address.
    for (size_t i = before; i < tmdb.requests().size(); ++i) EXPECT_NE(tmdb.requests()[i].route, "/3/movie/{id}/images");
  }
  // Nothing but covers, and no temporary file left.
  for (const auto& n : cover_files()) EXPECT_FALSE(n.starts_with(".")) << n;
}

// The limits are 10000 bytes and 1.5 s in all. The long and chunked bodies are 30000 bytes; stall
// stops sending after 100 bytes until the total time runs out; cut closes the connection after 100
// bytes.
TEST_F(Store, DownloadsAreBoundedInSizeAndTime) {
  CoverLimits l;
  l.max_bytes = 10000;
  l.total = std::chrono::milliseconds(1500);
  SetCoverLimits(l);
  FakeAnswer chunked = testsupport::image_answer(std::string(30000, 'x'));
  // Chunked framing sends no length up front, so the same size warning shows the limit holds while
  // reading, not only from a header.
  chunked.framing = FakeAnswer::Framing::Chunked;
  FakeAnswer stall = testsupport::image_answer(std::string(5000, 'x'));
  stall.stall_after = 100;
  FakeAnswer cut = testsupport::image_answer(std::string(5000, 'x'));
  cut.close_after = 100;
  tmdb.on("/img/long.jpg", testsupport::image_answer(std::string(30000, 'x')));
  tmdb.on("/img/chunked.jpg", chunked);
  tmdb.on("/img/stall.jpg", stall);
  tmdb.on("/img/cut.jpg", cut);
  // Three JPEG start bytes plus 9997 make exactly 10000, so a body at the limit still succeeds:
  // the bound is inclusive.
  tmdb.on("/img/fits.jpg", testsupport::image_answer(scrapetest::jpeg(std::string(10000 - 3, 'y'))));
  struct Row {
    std::string file;
    std::string warning_prefix;  // "" when the download succeeds
  };
  for (const Row& row : std::vector<Row>{{"long.jpg", "Maximum file size exceeded"},
                                         {"chunked.jpg", "Maximum file size exceeded"},
                                         {"stall.jpg", "Operation timed out after "},
                                         {"cut.jpg", "transfer closed with "},
                                         {"fits.jpg", ""}}) {
    SCOPED_TRACE(row.file);
    const size_t warned = warnings().size();
    Product p = entry("tv", image_url(row.file));
    ASSERT_TRUE(Insert(p));
    const std::string path = cover_path(p.GV + ".jpg");
    if (row.warning_prefix.empty()) {
      EXPECT_EQ(testsupport::read_file(path).size(), 10000u);
      continue;
    }
    EXPECT_FALSE(testsupport::exists(path));
    auto w = warnings();
    ASSERT_EQ(w.size(), warned + 1);
    EXPECT_TRUE(w.back().starts_with(row.warning_prefix)) << w.back();
  }
  // A failed download leaves no hidden temporary file in the cover folder.
  for (const auto& n : cover_files()) EXPECT_FALSE(n.starts_with(".")) << n;
}

TEST_F(Store, ALocalPictureIsCopiedWhenItIsARegularFileWithinTheLimit) {
  CoverLimits l;
  l.max_bytes = 4096;
  // With a 4096-byte limit, the 5000-byte big.jpg is over it, while the PNG fixture is expected to
  // fit.
  SetCoverLimits(l);
  const std::string png = dir.write("pics/poster.png", testsupport::read_file(scrapetest::png_fixture()));
  const std::string big = dir.write("pics/big.jpg", std::string(5000, 'z'));
  const std::string fifo = dir.join("pics/fifo.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = dir.join("pics/zero.jpg");
  // The link resolves to a character device, which has to be refused as not a regular file rather
  // than read without end.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = dir.mkdir("pics/folder.jpg");
  struct Row {
    std::string source;
    std::string warning;  // "" when copied
  };
  for (const Row& row : std::vector<Row>{{png, ""},
                                         {fifo, "open " + fifo + ": not a regular file"},
                                         {zero, "open " + zero + ": not a regular file"},
                                         {folder, "open " + folder + ": not a regular file"},
                                         {big, "read " + big + ": file too large"}}) {
    SCOPED_TRACE(row.source);
    const size_t warned = warnings().size();
    // Each row also carries a video, so a refused copy shows whether a frame grab would follow;
    // the rows expect none.
    Product p = entry("movie", row.source, 0, scrapetest::video_fixture());
    ASSERT_TRUE(Insert(p));
    EXPECT_EQ(p.Pic, row.source);
    const std::string path = cover_path(p.GV + ".jpg");
    auto w = warnings();
    if (row.warning.empty()) {
      EXPECT_EQ(testsupport::read_file(path), testsupport::read_file(png));
      EXPECT_EQ(w.size(), warned);
    } else {
      // A failed copy ends the entry: no frame either.
      EXPECT_FALSE(testsupport::exists(path));
      ASSERT_EQ(w.size(), warned + 1);
      EXPECT_EQ(w.back(), row.warning);
    }
  }
  EXPECT_EQ(tmdb.request_count(), 0u);
}

// An empty, missing or unparsable source falls to TMDB's first image for an id, an episode's to
// its season and episode still; without an id, or when the image list fails, a frame of the video;
// and with neither an image nor a video, nothing.
TEST_F(Store, WithoutAUsableSourceTheTmdbImageThenAFrame) {
  tmdb.on("/3/movie/7/images", testsupport::json_answer(200, fx::kPosters));
  tmdb.on("/3/tv/8/images", testsupport::json_answer(200, R"({"id":8,"posters":[]})"));
  tmdb.on("/3/tv/9/season/0/episode/3/images", testsupport::json_answer(200, fx::kStills));
  tmdb.on("/3/collection/10/images", testsupport::json_answer(200, R"({"id":10,"posters":[{"file_path":""}]})"));
  tmdb.on("/3/movie/11/images", testsupport::status_answer(500, "down"));
  tmdb.on("/t/p/w780/first.jpg", testsupport::image_answer(scrapetest::jpeg("FIRST")));
  tmdb.on("/t/p/w780/still.jpg", testsupport::image_answer(scrapetest::jpeg("STILL")));
  const std::string video = scrapetest::video_fixture();
  const std::string missing = dir.join("nowhere/poster.jpg");
  enum class Got { Bytes, Frame, Nothing };
  struct Row {
    Product p;
    Got got;
    std::string bytes;
  };
  auto ep = entry("episode", "", 9, video);
  ep.EpisodeNumber = 3;
  ep.SeasonNumber = 0;
  std::vector<Row> rows;
  rows.push_back({entry("movie", "", 7, video), Got::Bytes, scrapetest::jpeg("FIRST")});
  rows.push_back({entry("movie", missing, 7, video), Got::Bytes, scrapetest::jpeg("FIRST")});
  rows.push_back({entry("movie", "1a:b", 7, video), Got::Bytes, scrapetest::jpeg("FIRST")});  // no address: it does not parse
  rows.push_back({ep, Got::Bytes, scrapetest::jpeg("STILL")});
  // A missing local file without a TMDB id falls through to the frame; no warning is expected,
  // unlike a copy that fails.
  rows.push_back({entry("movie", missing, 0, video), Got::Frame, ""});
  rows.push_back({entry("movie", "", 11, video), Got::Frame, ""});
  rows.push_back({entry("tv", "", 8), Got::Nothing, ""});
  rows.push_back({entry("collection", "", 10), Got::Nothing, ""});
  rows.push_back({entry("season", missing, 0), Got::Nothing, ""});
  rows.push_back({entry("movie", "", 0, dir.write("notes.txt", "x")), Got::Nothing, ""});
  for (auto& row : rows) {
    SCOPED_TRACE(row.p.Type + " " + row.p.Pic + std::to_string(row.p.TmdbID));
    ASSERT_TRUE(Insert(row.p));
    const std::string path = cover_path(row.p.GV + ".jpg");
    switch (row.got) {
      case Got::Bytes:
        EXPECT_EQ(testsupport::read_file(path), row.bytes);
        break;
      case Got::Frame:
        // The frame is expected at 780x1170, whatever the 320x240 size of the source video.
        EXPECT_EQ(scrapetest::picture_size(path), std::make_pair(780, 1170));
        break;
      case Got::Nothing:
        EXPECT_FALSE(testsupport::exists(path));
        break;
    }
  }
  // Only failed downloads and copies are worth a line; and the bare image base is never asked.
  EXPECT_TRUE(warnings().empty());
  // The collection row's image has an empty file_path, the case that would join to the bare image
  // base.
  for (const auto& r : tmdb.requests()) EXPECT_NE(r.path, "/t/p/w780") << r.target;
  for (const auto& n : cover_files()) EXPECT_FALSE(n.starts_with(".")) << n;
}

TEST_F(Store, AFailedFrameGrabLeavesNoFileAndNoLine) {
  const std::string fake = dir.write("bin/ffmpeg", "#!/bin/sh\necho broken >&2\nexit 1\n");
  ::chmod(fake.c_str(), 0755);
  service::storage::FfmpegSettings s = *service::storage::Ffmpeg();
  s.FfmpegPath = fake;
  service::storage::SetFfmpegSettings(s);
  Product p = entry("episode", "", 0, scrapetest::video_fixture());
  ASSERT_TRUE(Insert(p));
  EXPECT_FALSE(testsupport::exists(cover_path(p.GV + ".jpg")));
  EXPECT_TRUE(cover_files().empty());
  EXPECT_TRUE(warnings().empty());
}

// A second Insert with the same key fails on the unique key, and neither its title nor its
// download of two.jpg replaces the first entry's cover, row or genres.
TEST_F(Store, AFailedCreateNeverTouchesTheCoverOfTheEntryThere) {
  tmdb.on("/img/one.jpg", testsupport::image_answer(scrapetest::jpeg("ONE")));
  tmdb.on("/img/two.jpg", testsupport::image_answer(scrapetest::jpeg("TWO")));
  Product first = entry("movie", image_url("one.jpg"));
  first.Title = "first";
  // Two genres, so the check below also shows the failed create removed none of the first entry's
  // genre rows.
  first.Genres = {data::catalogue_db::ProductGenre{}, data::catalogue_db::ProductGenre{}};
  first.Genres[0].Name = "剧情";
  first.Genres[1].Name = "科幻";
  const std::string gv = first.GV;
  ASSERT_TRUE(Insert(first));
  EXPECT_GT(first.ID, 0);
  Product again = entry("movie", image_url("two.jpg"));
  again.GV = gv;
  again.Title = "again";
  auto st = Insert(again);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "UNIQUE constraint failed: j_product.gv");
  EXPECT_EQ(testsupport::read_file(cover_path(gv + ".jpg")), scrapetest::jpeg("ONE"));
  EXPECT_EQ(cover_files(), std::vector<std::string>{gv + ".jpg"});
  auto rows = all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Title, "first");
  ASSERT_EQ(rows[0].Genres.size(), 2u);
  EXPECT_EQ(rows[0].Genres[1].Name, "科幻");
}

TEST_F(Store, QueryDeleteAndDeleteWithChildren) {
  auto make = [](std::string gv, std::string type, std::optional<int64_t> parent) {
    Product p;
    p.GV = std::move(gv);
    p.Type = std::move(type);
    p.ParentID = parent;
    return p;
  };
  Product show = make("show", "tv", std::nullopt);
  ASSERT_TRUE(Insert(show));
  Product season = make("season", "season", show.ID);
  ASSERT_TRUE(Insert(season));
  Product episode = make("episode", "episode", season.ID);
  ASSERT_TRUE(Insert(episode));
  Product other = make("other", "tv", std::nullopt);
  ASSERT_TRUE(Insert(other));
  Product other_season = make("other-season", "season", other.ID);
  ASSERT_TRUE(Insert(other_season));

  auto missing = Query("nothing");
  ASSERT_FALSE(missing);
  // An absent key is an error for Query, while Delete and DeleteWithChildren succeed on it and
  // change nothing.
  EXPECT_EQ(missing.error().msg, "record not found");
  EXPECT_TRUE(Delete("nothing"));
  EXPECT_TRUE(DeleteWithChildren("nothing"));

  ASSERT_TRUE(Delete("other"));
  EXPECT_FALSE(Query("other"));
  EXPECT_TRUE(Query("other-season"));  // one key only

  // Removes the show, its season and that season's episode, two levels down; other-season stays
  // because its parent was removed with a plain Delete.
  ASSERT_TRUE(DeleteWithChildren("show"));
  std::vector<std::string> left;
  for (const auto& p : all()) left.push_back(p.GV);
  EXPECT_EQ(left, std::vector<std::string>{"other-season"});
}

// Temporary covers of other processes always go; this process's own only at the start
// (kAll), when a successor of a killed server may carry its pid.
TEST_F(Store, LeftoverTemporaryCoversAreRemoved) {
  // Temporary names have the form .key.pid.n.jpg: mine carries this process's pid and
  // .abc123.1.0.jpg pid 1; the kept names have a % in the key, no pid part or no leading dot.
  const std::string mine = ".abc123." + std::to_string(::getpid()) + ".0.jpg";
  const std::vector<std::string> others_kept = {".a%b.1.0.jpg", ".hidden.jpg", "abc123.jpg"};
  struct Row {
    CoverTemps which;
    std::vector<std::string> left;
  };
  // Expected lists are sorted, so .a%b comes before .abc123 because % sorts before b.
  const Row rows[] = {
      {CoverTemps::kOtherProcesses, {".a%b.1.0.jpg", mine, ".hidden.jpg", "abc123.jpg"}},
      {CoverTemps::kAll, others_kept},
  };
  for (const auto& row : rows) {
    // Files are written anew for each row, so the kAll row starts from the same five files as the
    // first.
    dir.write("tmp/cover/.abc123.1.0.jpg", "old");
    dir.write("tmp/cover/" + mine, "mine");
    dir.write("tmp/cover/abc123.jpg", "a cover");
    dir.write("tmp/cover/.hidden.jpg", "not ours");
    dir.write("tmp/cover/.a%b.1.0.jpg", "not ours");
    ASSERT_TRUE(RemoveCoverTemps(row.which));
    EXPECT_EQ(cover_files(), row.left) << static_cast<int>(row.which);
  }
}

// Anything with a scheme that parses counts as an address, even C:\x.jpg and mailto:x; plain
// paths, a scheme starting with a digit, a bad percent escape, a control character, a blank in the
// host, a non-numeric port and the empty string do not.
TEST(CoverSource, AnAddressHasASchemeAndParses) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"http://h/a.jpg", true},       {"https://h:8080/a.jpg?x=1#f", true},
      {"http://h/a b.jpg", true},     {"http://h/中.jpg", true},
      {"C:\\x.jpg", true},            {"a:b/p.jpg", true},
      {"mailto:x", true},             {"file:///etc/passwd", true},
      {"/abs/p.jpg", false},          {"poster.jpg", false},
      {"//h/p.jpg", false},           {"1a:b", false},
      {":x", false},                  {"http://h/%zz.jpg", false},
      {"http://h/\x01.jpg", false},   {"http://a b/x", false},
      {"http://h:x/", false},         {"", false},
      {"http://[::1]:80/a.jpg", true}, {"http://u:p@h/a.jpg", true},
  };
  for (const auto& [source, url] : rows) EXPECT_EQ(isURL(source), url) << source;
}
