// The JSON forms of the API records: the empty form of each, member order, present versus
// absent members, composed records and the records' own traps.

// g++ 12 at -O3 takes the storage of a disengaged std::optional<std::string> for an
// uninitialised string when every record is instantiated in one function.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "fill.hpp"
#include "lib/json/json.hpp"
#include "models/records.hpp"

using lib::json::decode_body;
using lib::json::from_json;
using lib::json::to_json;

namespace {

template <class T>
std::string name_of() {
  return std::string(record_name(static_cast<const T*>(nullptr)));
}

std::vector<std::string> keys_in(const std::string& text) {
  std::vector<std::string> keys;
  const auto v = boost::json::parse(text);
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  return keys;
}

}  // namespace

TEST(Records, EmptyForm) {
  // Lists and required members are written as null; everything else is left out.
  const std::map<std::string, std::string> want = {
      {"Response", "{}"},
      {"ResponseJSON", "{}"},
      {"RequestLogin", "{}"},
      {"ResponseLoginData", "{}"},
      {"User", "{}"},
      {"ResponseUserData", "{}"},
      {"ResponseUserTokenData", "{}"},
      {"RequestUser", "{}"},
      {"RequestUsersCreate", R"({"name":null,"password":null})"},
      {"RequestUsersUpdate", "{}"},
      {"ResponseUsersData", R"({"users":null})"},
      {"Medias", R"({"userids":null})"},
      {"ResponseMediasData", R"({"medias":null})"},
      {"RequestMediaCreate", R"({"userids":null})"},
      {"RequestMediaUpdate", R"({"userids":null})"},
      {"RequestMediasIndex", R"({"ids":null})"},
      {"ResponseMediasIndexData", "{}"},
      {"OptionMeta", "{}"},
      {"RequestOptionMeta", "{}"},
      {"ResponseOptionMetaData", "{}"},
      {"Encodingsetting", "{}"},
      {"Encodingsettings", R"({"hwaccels":null,"videoEncodecs":null})"},
      {"SystemStatistic", "{}"},
      {"SystemTask", "{}"},
      {"SysyemStatus", "{}"},
      {"ResponseMoviesData", R"({"items":null})"},
      {"MovieList", R"({"movies":null})"},
      {"MovieListItem", "{}"},
      {"RequestMovieID", "{}"},
      {"MovieInfo", R"({"movies":null,"subtitles":null})"},
      {"MovieItem", "{}"},
      {"ResponseTvsData", R"({"items":null})"},
      {"TvList", R"({"tvs":null})"},
      {"TvListItem", "{}"},
      {"RequestTvID", "{}"},
      {"TvInfo", R"({"seasons":null})"},
      {"SeasonList", R"({"items":null})"},
      {"ResponseMangasData", R"({"items":null})"},
      {"MangaList", R"({"items":null})"},
      {"MangaListItem", "{}"},
      {"RequestMangaID", "{}"},
      {"MangaInfo", R"({"items":null})"},
      {"MangaItem", "{}"},
      {"ResponseMusicsData", R"({"items":null})"},
      {"MusicList", R"({"items":null,"musics":null})"},
      {"MusicListItem", "{}"},
      {"RequestMusicID", "{}"},
      {"MusicInfo", R"({"musics":null})"},
      {"MusicItem", "{}"},
      {"MusicPlayList", "{}"},
      {"ResponseMusicPlayListData", R"({"items":null})"},
      {"MusicPlayInfo", R"({"list":null})"},
      {"MusicPlayInfoItem", "{}"},
      {"RequestMusicPlayListCreate", "{}"},
      {"RequestMusicPlayListUpdate", "{}"},
      {"RequestMusicPlayListDataAdd", "{}"},
      {"RequestMusicPlayListDataDel", "{}"},
      {"FileBasicListRequest", R"({"filter":null,"path":null})"},
      {"FileBasicListResponseData", R"({"entries":null})"},
      {"FileBasicEntry", "{}"},
      {"LiveItem", "{}"},
      {"RequestLiveCreate", "{}"},
      {"RequestLiveUpdate", "{}"},
      {"IptvItem", "{}"},
      {"RequestSearch", R"({"genres":null})"},
      {"ResponseSearchData", R"({"posts":null})"},
      {"SearchItem", R"({"genres":null,"tags":null})"},
      {"SearchPostsInfo", R"({"genres":null,"tags":null})"},
      {"ResponseSearchIDData",
       R"({"collections":null,"episodes":null,"parents":null,"seasons":null,"subtitles":null})"},
      {"SearchFilters", R"({"dates":null,"genres":null,"languages":null})"},
      {"SearchFilter", "{}"},
      {"Subtitle", "{}"},
      {"RequestTranscodesInfo", "{}"},
      {"TranscodesInfo", "{}"},
      {"RequestTranscodes", "{}"},
      {"TranscodesData", R"({"subtitles":null})"},
      {"RequestTranscodesUpdate", "{}"},
  };
  std::set<std::string> seen;
  boost::mp11::mp_for_each<models::AllRecords>([&](auto r) {
    using R = decltype(r);
    const std::string name = name_of<R>();
    seen.insert(name);
    auto it = want.find(name);
    ASSERT_NE(it, want.end()) << name << " has no row";
    EXPECT_EQ(to_json(R{}), it->second) << name;
    // The empty form reads back to the empty form.
    R back;
    ASSERT_TRUE(from_json(it->second, back)) << name;
    EXPECT_EQ(to_json(back), it->second) << name;
  });
  for (const auto& [name, text] : want) EXPECT_TRUE(seen.count(name)) << name << " is not a record";
}

TEST(Records, MemberOrderAndRoundTrip) {
  // With every member filled, every key is written, in field order: ascending bytes for a
  // plain record, the embedded record's keys first for a composed one.
  boost::mp11::mp_for_each<models::AllRecords>([&](auto r) {
    using R = decltype(r);
    const std::string name = name_of<R>();
    const R v = testfill::filled<R>();
    const std::string text = to_json(v);
    std::vector<std::string> want;
    testfill::keys_of<R>(want);
    EXPECT_EQ(keys_in(text), want) << name;
    if (boost::mp11::mp_empty<boost::describe::describe_bases<R, boost::describe::mod_public>>::value) {
      EXPECT_TRUE(std::is_sorted(want.begin(), want.end()) &&
                  std::adjacent_find(want.begin(), want.end()) == want.end())
          << name << " keys are not in ascending byte order";
    }
    R back;
    ASSERT_TRUE(decode_body(text, back)) << name;
    EXPECT_EQ(to_json(back), text) << name;
  });
}

TEST(Records, SearchItemKeySequence) {
  const auto keys = keys_in(to_json(testfill::filled<models::SearchItem>()));
  const std::vector<std::string> want = {
      "cover",        "date",      "episodeCount", "episodeName", "episodeNumber", "genreStr",
      "genres",       "id",        "mediaId",      "mediapath",   "overview",      "path",
      "playUrl",      "seasonCount", "seasonName", "seasonNumber", "tagStr",       "tags",
      "title",        "type",      "voteAverage"};
  EXPECT_EQ(keys, want);
}

TEST(Records, PresentVersusAbsent) {
  struct Row {
    const char* what;
    std::string got;
    const char* want;
  };
  models::RequestUser pw;
  pw.password = "";
  models::RequestSearch media0;
  media0.mediaId = 0;
  models::ResponseOptionMetaData meta;
  meta.meta.emplace();
  models::Encodingsettings absent_lists;
  models::Encodingsettings empty_lists;
  empty_lists.hwaccels.emplace();
  empty_lists.videoEncodecs.emplace();
  models::User admin;
  admin.id = 1;
  admin.level = "admin";
  admin.name = "admin";
  models::User plain;
  plain.id = 2;
  plain.name = "u";
  models::RequestUsersCreate create;
  create.name = "";
  models::SystemStatistic fresh;
  fresh.mediaCount = fresh.mediaTotal = 1;
  fresh.userCount = fresh.userTotal = 1;
  models::ResponseLoginData login;
  login.user.emplace();
  models::RequestTranscodesUpdate update;
  update.bitrate = 0;
  models::FileBasicEntry entry;
  entry.name = "a.mkv";
  entry.size = "1024";
  models::SearchItem item;
  item.voteAverage = static_cast<double>(7.3f);
  models::IptvItem channel;
  channel.name = "c";
  channel.url = "http://x/?a=1&b=<2>";

  const Row rows[] = {
      {"present empty password", to_json(pw), R"({"password":""})"},
      {"library filter 0", to_json(media0), R"({"genres":null,"mediaId":0})"},
      {"present empty nested record", to_json(meta), R"({"meta":{}})"},
      {"absent lists", to_json(absent_lists), R"({"hwaccels":null,"videoEncodecs":null})"},
      {"empty lists", to_json(empty_lists), R"({"hwaccels":[],"videoEncodecs":[]})"},
      {"administrator", to_json(admin), R"({"id":1,"level":"admin","name":"admin"})"},
      {"ordinary account", to_json(plain), R"({"id":2,"name":"u"})"},
      {"required members", to_json(create), R"({"name":"","password":null})"},
      {"fresh statistic", to_json(fresh), R"({"mediaCount":1,"mediaTotal":1,"userCount":1,"userTotal":1})"},
      {"empty user", to_json(login), R"({"user":{}})"},
      {"bit rate 0", to_json(update), R"({"bitrate":0})"},
      {"size is text", to_json(entry), R"({"name":"a.mkv","size":"1024"})"},
      {"widened vote", to_json(item), R"({"genres":null,"tags":null,"voteAverage":7.300000190734863})"},
      {"channel file", to_json(std::vector<models::IptvItem>{channel}),
       R"([{"name":"c","url":"http://x/?a=1\u0026b=\u003c2\u003e"}])"},
      {"no channels", to_json(std::vector<models::IptvItem>{}), "[]"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(Records, RepliesNeverCarryTheAuthorization) {
  // The settings reply is built from the stored record; only enable may travel.
  models::OptionMeta stored;
  stored.authorization = "Bearer secret";
  stored.enable = true;
  models::ResponseOptionMetaData reply;
  reply.meta.emplace();
  reply.meta->enable = stored.enable;
  EXPECT_EQ(models::ok_body(reply), R"({"success":true,"data":{"meta":{"enable":true}}})");
  models::ResponseOptionMetaData off;
  off.meta.emplace();
  EXPECT_EQ(models::ok_body(off), R"({"success":true,"data":{"meta":{}}})");
}

TEST(Records, ComposedRecords) {
  // RequestOptionMeta is exactly its OptionMeta.
  models::RequestOptionMeta rom;
  rom.authorization = "a&b";
  rom.enable = true;
  models::OptionMeta om;
  om.authorization = "a&b";
  om.enable = true;
  EXPECT_EQ(to_json(rom), to_json(om));
  EXPECT_EQ(to_json(models::RequestOptionMeta{}), "{}");

  // Reading replaces the embedded OptionMeta whole.
  ASSERT_TRUE(decode_body(R"({"ENABLE":true})", rom));
  EXPECT_EQ(rom.authorization, "");
  EXPECT_TRUE(rom.enable);

  // SearchPostsInfo is its SearchItem, then dirPath.
  models::SearchPostsInfo post;
  post.title = "t";
  post.type = "movie";
  post.voteAverage = 8;
  models::SearchItem item = post;
  EXPECT_EQ(to_json(post), to_json(item));
  post.dirPath = "/1/a";
  EXPECT_EQ(to_json(post), R"({"genres":null,"tags":null,"title":"t","type":"movie","voteAverage":8,"dirPath":"/1/a"})");
  models::ResponseSearchIDData detail;
  detail.posts = post;
  detail.seasons = std::vector<models::SearchItem>{};
  EXPECT_EQ(to_json(detail),
            R"({"collections":null,"episodes":null,"parents":null,"posts":{"genres":null,"tags":null,)"
            R"("title":"t","type":"movie","voteAverage":8,"dirPath":"/1/a"},"seasons":[],"subtitles":null})");

  // The envelope: its Response part, then data.
  models::ResponseJSON env;
  ASSERT_TRUE(decode_body(R"({"CODE":-1,"Msg":"x","DATA":[1]})", env));
  EXPECT_EQ(env.code, -1);
  EXPECT_EQ(env.msg, "x");
  ASSERT_TRUE(env.data.has_value());
  EXPECT_EQ(env.data->text, "[1]");
  ASSERT_TRUE(decode_body(R"({"success":true})", env));
  EXPECT_EQ(env.code, 0) << "a part is read afresh";
  EXPECT_FALSE(env.data.has_value());
}

TEST(Records, ReadingRequests) {
  struct Row {
    const char* body;
    bool present;
    const char* path;
  };
  const Row music[] = {
      {"{}", false, ""},
      {R"({"path":null})", false, ""},
      {R"({"path":""})", true, ""},
      {R"({"PATH":"/3/a"})", true, "/3/a"},
  };
  for (const auto& r : music) {
    models::RequestMusicID v;
    ASSERT_TRUE(decode_body(r.body, v)) << r.body;
    EXPECT_EQ(v.path.has_value(), r.present) << r.body;
    if (v.path) {
      EXPECT_EQ(*v.path, r.path) << r.body;
    }
  }

  models::RequestSearch s;
  ASSERT_TRUE(decode_body("{}", s));
  EXPECT_FALSE(s.mediaId || s.limit || s.offset || s.adult || s.success || s.date || s.keyword || s.language);
  EXPECT_FALSE(s.genres.has_value());
  EXPECT_TRUE(s.sort.empty() && s.type.empty());
  ASSERT_TRUE(decode_body(R"({"mediaId":0,"sort":"title","type":"anything","genres":["剧情"]})", s));
  ASSERT_TRUE(s.mediaId.has_value());
  EXPECT_EQ(*s.mediaId, 0);
  EXPECT_EQ(s.sort, "title") << "any text is read for an enumeration";
  EXPECT_EQ(s.type, "anything");
  EXPECT_EQ(*s.genres, std::vector<std::string>{"剧情"});
  ASSERT_TRUE(decode_body(R"({"SORT":"a","sort":"b","Sort":"c","MEDIAID":7,"mediaid":8})", s));
  EXPECT_EQ(s.sort, "c") << "case variants are read in order, the last one stays";
  EXPECT_EQ(*s.mediaId, 8);

  models::RequestTranscodesUpdate u;
  ASSERT_TRUE(decode_body(R"({"bitrate":0})", u));
  ASSERT_TRUE(u.bitrate.has_value());
  EXPECT_EQ(*u.bitrate, 0);
  EXPECT_EQ(u.startTimeTicks, 0);
  ASSERT_TRUE(decode_body(R"({"startTimeTicks":12.5})", u));
  EXPECT_EQ(u.startTimeTicks, 12.5);
  EXPECT_FALSE(u.bitrate.has_value());

  models::FileBasicListRequest f;
  ASSERT_TRUE(decode_body("{}", f));
  EXPECT_EQ(to_json(f), R"({"filter":null,"path":null})");

  models::RequestUsersCreate c;
  ASSERT_TRUE(decode_body(R"({"password":"p"})", c));
  EXPECT_EQ(to_json(c), R"({"name":null,"password":"p"})");
}

TEST(Records, RequestTypeErrors) {
  struct Row {
    const char* body;
    bool ok;
  };
  const Row search[] = {
      {R"({"limit":"1"})", false},     {R"({"limit":1.0})", false},  {R"({"limit":1e2})", false},
      {R"({"limit":9223372036854775808})", false},                  {R"({"keyword":1})", false},
      {R"({"adult":0})", false},       {R"({"genres":"a"})", false}, {R"({"date":2020})", false},
      {R"({"limit":-0})", true},       {R"({"date":"2020"})", true}, {R"({"type":"x","sort":"y"})", true},
  };
  for (const auto& r : search) {
    models::RequestSearch v;
    EXPECT_EQ(decode_body(r.body, v).has_value(), r.ok) << r.body;
  }
  const Row transcodes[] = {
      {R"({"fps":29.97})", false},
      {R"({"fps":30})", true},
      {R"({"startTimeTicks":1e400})", false},
      {R"({"startTimeTicks":5})", true},
      {R"({"x":1e400})", true},
  };
  for (const auto& r : transcodes) {
    models::RequestTranscodes v;
    EXPECT_EQ(decode_body(r.body, v).has_value(), r.ok) << r.body;
  }
  models::TranscodesInfo info;
  info.fps = 29.97;
  EXPECT_EQ(to_json(info), R"({"fps":29.97})");
}
