// The world of an indexer test: fresh catalogue and library databases, a temporary folder
// whose cover folder takes the covers, the stand-in TMDB server behind the process's TMDB
// access, the real ffmpeg, and the system log captured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data/catalogue_db/catalogue_db.hpp"
#include "fake_tmdb/fake_tmdb.hpp"
#include "support/support.hpp"
#include "support/syslog_capture.hpp"

namespace scrapetest {

using data::catalogue_db::Product;

class ScrapeCase : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Frame grabs fail at once (ffmpeg is a program that fails), for tests that do not look at
  // covers made from videos.
  void without_frames();

  // Every entry, by id, with its genres.
  std::vector<Product> all() const;
  // The one entry of a type; the test fails unless there is exactly one.
  Product only(const std::string& type) const;
  // The names in the cover folder, sorted.
  std::vector<std::string> cover_files() const;
  std::string cover_path(const std::string& name) const;
  // The requests that went to a route of the stand-in ("/3/search/movie", "/t/p/{size}/{file}").
  std::vector<testsupport::FakeRequest> requests_to(const std::string& route) const;
  // The warn lines' messages of the system log.
  std::vector<std::string> warnings() const;

  testsupport::TempDir dir;
  testsupport::FakeTmdb tmdb;
  std::string tmp;  // the temporary folder
  std::unique_ptr<testsupport::SysLogCapture> syslog;
};

// Bytes that begin as a JPEG file does: what the stand-in's image server answers, since a
// cover must be a picture.
inline std::string jpeg(std::string_view rest) { return "\xff\xd8\xff" + std::string(rest); }

// A small real video (2 s, 320x240), made once per build folder.
const std::string& video_fixture();
// A small PNG picture, made once per build folder.
const std::string& png_fixture();

// The width and height of a picture, as ffprobe sees it; {0, 0} when it is none.
std::pair<int, int> picture_size(const std::string& path);

// Where Debian's python3-guessit keeps its test cases, and the release names of one case
// file ("movies.yml"): the keys ("? name", unquoted), without a leading "-" or "+" marker,
// "__default__" left out.
inline constexpr const char* kGuessitData = "/usr/lib/python3/dist-packages/guessit/test";
std::vector<std::string> guessit_names(const std::string& file);

}  // namespace scrapetest
