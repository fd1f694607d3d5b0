// Catalogue keys: the check values of the short-id encoder over the FNV-1a hash of the
// absolute path, and what makes two keys equal or different.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pkgs/hashid/hashid.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "support/support.hpp"

using namespace service::scrape;

namespace {

// Runs f with the working folder and $PWD set as given, and puts both back. The suite runs
// no thread, so changing the environment is safe here.
template <class F>
void in_folder(const std::string& dir, const std::string& pwd, F f) {
  const std::string old_cwd = std::filesystem::current_path();
  const char* old_pwd_c = std::getenv("PWD");
  const std::optional<std::string> old_pwd = old_pwd_c ? std::optional<std::string>(old_pwd_c) : std::nullopt;
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  ::setenv("PWD", pwd.c_str(), 1);
  f();
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  if (old_pwd)
    ::setenv("PWD", old_pwd->c_str(), 1);
  else
    ::unsetenv("PWD");
}

}  // namespace

TEST(Keys, CheckValues) {
  ASSERT_TRUE(pkgs::hashid::init());
  EXPECT_EQ(genMovieGV(1, "/media/movies/Alien (1979)"), "1479LACLU1GWu1Kl");
  EXPECT_EQ(genTvGV(1, "/srv/media/tv/Show"), "n0qafs2XsEO3XJu4");
  EXPECT_EQ(genEpisodeGV(2, "/media/电影/流浪地球.mkv"), "IivSBssbXatWVUf0");
  EXPECT_EQ(genCollectionGV(27), "BUj4oEJlRZFrKb0I");
  // The numbers behind them.
  EXPECT_EQ(genMovieGV(1, "/media/movies/Alien (1979)"), pkgs::hashid::Encode({1, 1, 7620198958355139767ull}).value());
  EXPECT_EQ(genSeasonGV(3, "/a"), pkgs::hashid::Encode({3, 3, pkgs::hashid::Fnv("/a")}).value());
  // Cleaned before hashing.
  EXPECT_EQ(genMovieGV(1, "/media//movies/./x/../Alien (1979)/"), "1479LACLU1GWu1Kl");
  if (std::filesystem::is_directory("/srv")) {
    in_folder("/srv", "/srv", [] { EXPECT_EQ(genTvGV(1, "media/tv/Show"), "n0qafs2XsEO3XJu4"); });
  }
}

TEST(Keys, WhatMakesKeysDiffer) {
  ASSERT_TRUE(pkgs::hashid::init());
  const std::string p = "/m/tv/Show";
  EXPECT_NE(genTvGV(1, p), genTvGV(2, p));     // two libraries
  EXPECT_NE(genMovieGV(1, p), genTvGV(1, p));  // two kinds
  EXPECT_NE(genSeasonGV(1, p), genEpisodeGV(1, p));
  EXPECT_NE(genCollectionGV(1), genCollectionGV(2));
  // Negative ids are taken as their unsigned bits, like every other number.
  EXPECT_EQ(genCollectionGV(-1), pkgs::hashid::Encode({5, 0, UINT64_MAX}).value());
  EXPECT_GE(genCollectionGV(-1).size(), 16u);
}

TEST(Keys, RelativePathsAgainstTheWorkingFolder) {
  ASSERT_TRUE(pkgs::hashid::init());
  testsupport::TempDir t;
  const std::string real = t.mkdir("real");
  const std::string link = t.join("link");
  std::filesystem::create_directory_symlink(real, link);

  // A $PWD that names another folder is stale and ignored.
  in_folder(real, "/", [&] { EXPECT_EQ(genMovieGV(1, "a/b.mkv"), genMovieGV(1, real + "/a/b.mkv")); });
  // A $PWD that is a link to the working folder is taken as it is: links are not resolved.
  in_folder(real, link, [&] {
    EXPECT_EQ(genMovieGV(1, "a/b.mkv"), genMovieGV(1, link + "/a/b.mkv"));
    EXPECT_NE(genMovieGV(1, "a/b.mkv"), genMovieGV(1, real + "/a/b.mkv"));
  });
}
