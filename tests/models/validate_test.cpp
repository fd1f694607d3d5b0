// The validation and binary forms of the records and enumerations.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts.hpp"
#include "models/records.hpp"
#include "models/validate.hpp"

namespace {

// Reduces a validation result to one comparable string: the error's text when Validate returns an
// error, otherwise the word "ok".
template <class T>
std::string vtext(const T& v) {
  auto e = models::Validate(v);
  return e ? e->text() : std::string("ok");
}

}  // namespace

// Enumeration values are matched byte for byte and case-sensitively against a fixed list, so
// "Admin" and "M3U" fail and so does the empty value. A bare enumeration has no member name, which
// is why each failure text begins with a space before "in body".
TEST(Validate, Enumerations) {
  struct Row {
    std::string got;
    const char* want;
  };
  const Row rows[] = {
      {vtext(models::UserLevel("admin")), "ok"},
      {vtext(models::UserLevel("Admin")), " in body should be one of [admin]"},
      {vtext(models::UserLevel("")), " in body should be one of [admin]"},
      {vtext(models::LiveType("m3u8")), "ok"},
      {vtext(models::LiveType("m3u")), "ok"},
      {vtext(models::LiveType("M3U")), " in body should be one of [m3u8 m3u]"},
      {vtext(models::FileType("pdf")), " in body should be one of [dir video music image subtitle]"},
      {vtext(models::LogLevel("x")), " in body should be one of [success error info warning default]"},
      {vtext(models::MediaType("x")), " in body should be one of [movie tv music manga]"},
      {vtext(models::SearchType("x")), " in body should be one of [collection movie tv season episode]"},
      {vtext(models::TmdbType("x")), " in body should be one of [movie tv person]"},
      {vtext(models::TmdbType("person")), "ok"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);

  // The leaf error for a bad enumeration carries code 606, an empty name, the location "body", the
  // rejected value and the allowed words in list order. ContextValidate returns no error even for
  // this same bad value.
  auto e = models::Validate(models::LiveType("M3U"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 606);
  EXPECT_EQ(e->name, "");
  EXPECT_EQ(e->in, "body");
  EXPECT_EQ(e->value, "M3U");
  EXPECT_EQ(e->values, (std::vector<std::string>{"m3u8", "m3u"}));
  EXPECT_FALSE(models::ContextValidate(models::LiveType("M3U")));
}

// A record reports each failing member on its own line under a "validation failure list:" header.
// Members are checked in declaration order. Each nested record level crossed adds another header
// and extends the dotted name, such as data.entries.1.fileType.
TEST(Validate, Records) {
  const std::string kFileTypes = "should be one of [dir video music image subtitle]";
  struct Row {
    const char* what;
    std::string got;
    std::string want;
  };
  // The path member is set to an empty string, and only filter is reported for this record. So a
  // required member counts as present once it is set, even when it is empty.
  models::FileBasicListRequest list_pdf;
  list_pdf.filter = models::FileType("pdf");
  list_pdf.path = "";
  models::FileBasicListRequest list_ok;
  list_ok.filter = models::FileType("video");
  list_ok.path = "/";
  models::RequestSearch sort_title;
  sort_title.sort = "title";
  // Nothing is set here, so the optional sort is skipped rather than checked and the record
  // passes.
  models::RequestSearch sort_empty;
  models::RequestSearch sort_and_type;
  sort_and_type.sort = "Name";
  sort_and_type.type = "film";
  models::User level_empty;
  models::User level_root;
  level_root.level = "root";
  models::FileBasicListResponseData entries;
  entries.entries = std::vector<models::FileBasicEntry>(3);
  // The copy keeps the three default entries. Only index 1 appears in the expected text, because
  // checking stops at the first failing item of a list.
  models::FileBasicListResponseData entry_doc = entries;
  (*entry_doc.entries)[1].fileType = "doc";
  (*entry_doc.entries)[2].fileType = "doc";  // the first failing item ends the check
  // Index 2 of the inner musics list is the only bad value. The expected text has three headers,
  // one for the response, one for the music list and one for the entry, and the name records each
  // list index on the way down.
  models::ResponseMusicsData musics;
  musics.items = std::vector<models::MusicList>(1);
  (*musics.items)[0].items = std::vector<models::MusicListItem>(2);
  (*musics.items)[0].musics = std::vector<models::FileBasicEntry>(3);
  (*(*musics.items)[0].musics)[2].fileType = "bad";
  models::ResponseSearchIDData detail;
  detail.posts.emplace();
  detail.posts->type = "bad";
  models::ResponseLoginData login;
  login.user.emplace();
  login.user->level = "bad";
  // The password is set but empty, while name is left unset. Only name is reported, which matches
  // the rule traced for list_pdf.
  models::RequestUsersCreate create;
  create.password = "";
  // Two default seasons still validate as "ok"; the expected row calls seasons a member that never
  // fails.
  models::TvInfo tv;
  tv.seasons = std::vector<models::SeasonList>(2);
  models::RequestLiveUpdate live;
  live.type = "rtmp";
  models::Medias media;
  media.type = "book";

  const Row rows[] = {
      {"required members", vtext(models::FileBasicListRequest{}),
       "validation failure list:\nfilter in body is required\npath in body is required"},
      {"filter outside the list", vtext(list_pdf), "validation failure list:\nfilter in body " + kFileTypes},
      {"good listing request", vtext(list_ok), "ok"},
      {"sort title", vtext(sort_title),
       "validation failure list:\nsort in body should be one of [name voteAverage releaseDate createdAt]"},
      {"sort empty", vtext(sort_empty), "ok"},
      {"sort then type", vtext(sort_and_type),
       "validation failure list:\nsort in body should be one of [name voteAverage releaseDate createdAt]\n"
       "type in body should be one of [collection movie tv season episode]"},
      {"level empty", vtext(level_empty), "ok"},
      {"level root", vtext(level_root), "validation failure list:\nlevel in body should be one of [admin]"},
      {"entries with empty file types", vtext(entries), "ok"},
      {"entry 1 doc", vtext(entry_doc),
       "validation failure list:\nvalidation failure list:\ndata.entries.1.fileType in body " + kFileTypes},
      {"nested music entry", vtext(musics),
       "validation failure list:\nvalidation failure list:\nvalidation failure list:\n"
       "data.items.0.musics.2.fileType in body " + kFileTypes},
      {"detail posts type", vtext(detail),
       "validation failure list:\nvalidation failure list:\nvalidation failure list:\n"
       "data.posts.type in body should be one of [collection movie tv season episode]"},
      {"login user level", vtext(login),
       "validation failure list:\nvalidation failure list:\ndata.user.level in body should be one of [admin]"},
      {"name absent, password present and empty", vtext(create),
       "validation failure list:\nname in body is required"},
      {"seasons never fail", vtext(tv), "ok"},
      {"live type", vtext(live), "validation failure list:\ntype in body should be one of [m3u8 m3u]"},
      {"library type", vtext(media), "validation failure list:\ntype in body should be one of [movie tv music manga]"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

// A failing record gives a composite error with code 422. Its children follow member order, and a
// missing required member gives code 602.
TEST(Validate, ErrorFields) {
  auto req = models::Validate(models::FileBasicListRequest{});
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->composite);
  EXPECT_EQ(req->code, 422);
  ASSERT_EQ(req->errors.size(), 2u);
  EXPECT_EQ(req->errors[0].code, 602);
  EXPECT_EQ(req->errors[0].name, "filter");
  EXPECT_EQ(req->errors[1].name, "path");

  // One bad item gives the top error exactly one composite child for the entries list. The child's
  // first leaf holds the full dotted name and the rejected word "doc".
  models::FileBasicListResponseData listing;
  listing.entries = std::vector<models::FileBasicEntry>(2);
  (*listing.entries)[1].fileType = "doc";
  auto e = models::Validate(listing);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->errors.size(), 1u);
  ASSERT_TRUE(e->errors[0].composite);
  const auto& leaf = e->errors[0].errors.at(0);
  EXPECT_EQ(leaf.code, 606);
  EXPECT_EQ(leaf.name, "data.entries.1.fileType");
  EXPECT_EQ(leaf.value, "doc");
  EXPECT_EQ(leaf.in, "body");
}

TEST(Validate, EveryRecord) {
  // An empty record passes everywhere (required members aside); the context check always
  // passes, also on a filled record whose enumeration members hold words outside their lists.
  for (const auto& f : testfacts::all_records()) {
    // These two records have required members and fail when empty, as the Records rows show, so
    // they are left out of the empty check.
    if (f.name != "FileBasicListRequest" && f.name != "RequestUsersCreate") {
      EXPECT_EQ(f.validate_empty, "ok") << f.name;
    }
    EXPECT_TRUE(f.context_ok) << f.name;
  }
}

// A null pointer marshals to an empty string without failing. A filled record writes only the
// members that were set, in declaration order, so u gives {"id":3,"name":"n"}.
TEST(BinaryForms, MarshalAndUnmarshal) {
  EXPECT_EQ(models::MarshalBinary<models::User>(nullptr).value(), "");
  models::User u;
  u.id = 3;
  u.name = "n";
  EXPECT_EQ(models::MarshalBinary(&u).value(), R"({"id":3,"name":"n"})");
  models::RequestOptionMeta rom;
  rom.enable = true;
  EXPECT_EQ(models::MarshalBinary(&rom).value(), R"({"enable":true})");

  // JSON has no form for NaN, so writing this record fails and the result tests false.
  models::TranscodesInfo nan;
  nan.fps = std::nan("");
  EXPECT_FALSE(models::MarshalBinary(&nan));

  struct Row {
    std::string bytes;
    bool ok;
    const char* name;
  };
  // A failed parse leaves the target untouched, so id stays 3 and name stays "n". A successful
  // parse replaces the whole record, so id falls back to 0 even though no input names it.
  // Surrounding NUL bytes are tolerated, key case is ignored, and trailing text or empty input
  // fails.
  const Row rows[] = {
      {"not json", false, "n"},
      {R"({"name":"m"} trailing)", false, "n"},
      {"", false, "n"},
      {std::string("\0\0{\"name\":\"m\"}\0", 16), true, "m"},
      {R"({"NAME":"m"})", true, "m"},
  };
  for (const auto& r : rows) {
    models::User v = u;
    auto st = models::UnmarshalBinary(v, r.bytes);
    EXPECT_EQ(st.has_value(), r.ok) << r.bytes;
    EXPECT_EQ(v.name, r.name) << r.bytes;
    EXPECT_EQ(v.id, r.ok ? 0 : 3) << "replaced whole, or left as it was";
  }
  // The old authorization is cleared because unmarshalling replaces the record rather than merging
  // into it.
  models::RequestOptionMeta back;
  back.authorization = "old";
  ASSERT_TRUE(models::UnmarshalBinary(back, R"({"enable":true})"));
  EXPECT_EQ(back.authorization, "");
  EXPECT_TRUE(back.enable);
}
