// The JSON forms of the API records: the member list of each, the empty form of each,
// member order, present versus absent members, composed records and the records' own traps.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "facts.hpp"
#include "fill.hpp"
#include "lib/json/json.hpp"
#include "models/records.hpp"

using lib::json::decode_body;
using lib::json::from_json;
using lib::json::to_json;

namespace {

// Lists the top-level keys of a JSON object in the order they appear in the text;
// boost::json::parse throws on bad text and as_object throws if the value is not an object.
std::vector<std::string> keys_in(const std::string& text) {
  std::vector<std::string> keys;
  const auto v = boost::json::parse(text);
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  return keys;
}

}  // namespace

TEST(Records, Members) {
  // Every record's members in wire order, with their types and forms, as the API defines
  // them: text, int (64-bit), num (double), bool, an enumeration by name, a record by name;
  // ? optional, ! required, [..] a list; "Base +" for the embedded record of a composed one.
  const std::map<std::string, std::string> want = {
      {"Response", "code:int msg:text success:bool"},
      {"ResponseJSON", "Response + data:any?"},
      {"RequestLogin", "password:text username:text"},
      {"ResponseLoginData", "token:text user:User?"},
      {"User", "displayName:text id:int level:UserLevel name:text time:text"},
      {"ResponseUserData", "user:User?"},
      {"ResponseUserTokenData", "token:text"},
      {"RequestUser", "displayName:text? oldPassword:text? password:text?"},
      {"RequestUsersCreate", "displayName:text name:text! password:text!"},
      {"RequestUsersUpdate", "displayName:text? id:int name:text? password:text?"},
      {"ResponseUsersData", "total:int users:[User]"},
      {"Medias", "id:int name:text path:text time:text type:MediaType userids:[int]"},
      {"ResponseMediasData", "medias:[Medias] total:int"},
      {"RequestMediaCreate", "name:text path:text type:MediaType userids:[int]"},
      {"RequestMediaUpdate", "name:text? userids:[int]"},
      {"RequestMediasIndex", "ids:[int]"},
      {"ResponseMediasIndexData", "lastError:text running:bool"},
      {"OptionMeta", "authorization:text enable:bool"},
      {"RequestOptionMeta", "OptionMeta +"},
      {"ResponseOptionMetaData", "meta:OptionMeta?"},
      {"Encodingsetting", "ffmpeg:text hwaccel:text threads:int videoEncodecs:text"},
      {"Encodingsettings", "ffmpeg:text hwaccels:[text] maxThreads:int videoEncodecs:[text]"},
      {"SystemStatistic",
       "mangaCount:int mangaTotal:int mediaCount:int mediaTotal:int movieCount:int movieTotal:int "
       "musicCount:int musicTotal:int tvCount:int tvTotal:int userCount:int userTotal:int"},
      {"SystemTask", "content:text time:text title:text type:text"},
      {"SysyemStatus", "men:int menStr:text"},
      {"ResponseMoviesData", "items:[MovieList]"},
      {"MovieList", "id:int movies:[MovieListItem] name:text"},
      {"MovieListItem", "cover:text path:text title:text"},
      {"RequestMovieID", "path:text"},
      {"MovieInfo", "cover:text movies:[MovieItem] name:text subtitles:[MovieItem] time:text title:text"},
      {"MovieItem", "name:text path:text url:text"},
      {"ResponseTvsData", "items:[TvList]"},
      {"TvList", "id:int name:text tvs:[TvListItem]"},
      {"TvListItem", "cover:text path:text title:text"},
      {"RequestTvID", "path:text"},
      {"TvInfo", "cover:text name:text seasons:[SeasonList] time:text title:text"},
      {"SeasonList", "items:[MovieItem] title:text"},
      {"ResponseMangasData", "items:[MangaList]"},
      {"MangaList", "id:int items:[MangaListItem] title:text"},
      {"MangaListItem", "cover:text name:text path:text"},
      {"RequestMangaID", "path:text"},
      {"MangaInfo", "cover:text items:[MangaItem] name:text time:text title:text"},
      {"MangaItem", "name:text path:text"},
      {"ResponseMusicsData", "items:[MusicList]"},
      {"MusicList", "id:int items:[MusicListItem] musics:[FileBasicEntry] name:text"},
      {"MusicListItem", "cover:text name:text path:text"},
      {"RequestMusicID", "path:text?"},
      {"MusicInfo", "musics:[MusicItem] name:text title:text"},
      {"MusicItem", "name:text path:text time:text url:text"},
      {"MusicPlayList", "id:int name:text time:text"},
      {"ResponseMusicPlayListData", "items:[MusicPlayList]"},
      {"MusicPlayInfo", "id:int list:[MusicPlayInfoItem] name:text time:text"},
      {"MusicPlayInfoItem", "id:int name:text time:text url:text"},
      {"RequestMusicPlayListCreate", "name:text"},
      {"RequestMusicPlayListUpdate", "name:text"},
      {"RequestMusicPlayListDataAdd", "listId:int path:text"},
      {"RequestMusicPlayListDataDel", "dataId:int"},
      {"FileBasicListRequest", "filter:FileType! path:text!"},
      {"FileBasicListResponseData", "entries:[FileBasicEntry]"},
      {"FileBasicEntry", "cover:text fileType:FileType name:text path:text size:text time:text"},
      {"LiveItem", "id:int name:text time:text type:LiveType url:text"},
      {"RequestLiveCreate", "name:text type:LiveType url:text"},
      {"RequestLiveUpdate", "name:text? type:LiveType url:text?"},
      {"IptvItem", "logo:text name:text title:text url:text"},
      {"RequestSearch",
       "adult:bool? date:text? genres:[text] keyword:text? language:text? limit:int? mediaId:int? "
       "offset:int? sort:sort success:bool? type:SearchType"},
      {"ResponseSearchData", "posts:[SearchItem] total:int"},
      {"SearchItem",
       "cover:text date:text episodeCount:int episodeName:text episodeNumber:int genreStr:text "
       "genres:[text] id:text mediaId:int mediapath:text overview:text path:text playUrl:text "
       "seasonCount:int seasonName:text seasonNumber:int tagStr:text tags:[text] title:text "
       "type:SearchType voteAverage:num"},
      {"SearchPostsInfo", "SearchItem + dirPath:text formatStr:text"},
      {"ResponseSearchIDData",
       "collections:[SearchItem] episodes:[SearchItem] parents:[SearchItem] posts:SearchPostsInfo? "
       "seasons:[SearchItem] subtitles:[Subtitle]"},
      {"SearchFilters", "dates:[SearchFilter] genres:[SearchFilter] languages:[SearchFilter]"},
      {"SearchFilter", "name:text value:text"},
      {"Subtitle", "name:text url:text"},
      {"RequestTranscodesInfo", "mediapath:text"},
      {"TranscodesInfo", "audioFormat:text bitrate:int fps:num height:int videoFormat:text width:int"},
      {"RequestTranscodes",
       "acodec:text? bitrate:int? fps:int? height:int? mediapath:text startTimeTicks:num? vcodec:text? "
       "width:int?"},
      {"TranscodesData", "cmd:text subtitles:[Subtitle] uid:text url:text"},
      {"RequestTranscodesUpdate", "bitrate:int? startTimeTicks:num"},
  };
  // Checked in both directions: each record reported by testfacts must have a row with the same
  // signature, and each row must name a reported record, so adding or renaming a record needs a
  // row here.
  std::set<std::string> seen;
  for (const auto& f : testfacts::all_records()) {
    seen.insert(f.name);
    auto it = want.find(f.name);
    // ASSERT ends the test at the first record without a row, so later records go unchecked until
    // that row is added.
    ASSERT_NE(it, want.end()) << f.name << " has no row";
    EXPECT_EQ(f.signature, it->second) << f.name;
  }
  for (const auto& [name, members] : want) EXPECT_TRUE(seen.count(name)) << name << " is not a record";
}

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
  for (const auto& f : testfacts::all_records()) {
    seen.insert(f.name);
    auto it = want.find(f.name);
    ASSERT_NE(it, want.end()) << f.name << " has no row";
    EXPECT_EQ(f.empty, it->second) << f.name;
    // The empty form reads back to the empty form.
    EXPECT_EQ(f.empty_error, "") << f.name;
    // The rewritten form must match the same row, so reading null for a list or required member
    // keeps it absent instead of making it empty.
    EXPECT_EQ(f.empty_again, it->second) << f.name;
  }
  // Rows naming no record fail here, so a removed record's row must be removed too.
  for (const auto& [name, text] : want) EXPECT_TRUE(seen.count(name)) << name << " is not a record";
}

TEST(Records, MemberOrderAndRoundTrip) {
  // With every member filled, every key is written, in field order: ascending bytes for a
  // plain record, the embedded record's keys first for a composed one.
  for (const auto& f : testfacts::all_records()) {
    // Comparing key vectors checks order as well as presence; a missing, extra or repeated key
    // makes them differ.
    EXPECT_EQ(keys_in(f.filled), f.keys) << f.name;
    // Composed records are exempt because their base's keys come first: SearchPostsInfo ends with
    // dirPath after voteAverage.
    if (!f.composed) {
      // Sorted with no equal neighbours means strictly ascending, which also rules out a repeated
      // key; the comparison is by bytes, so uppercase sorts before lowercase.
      EXPECT_TRUE(std::is_sorted(f.keys.begin(), f.keys.end()) &&
                  std::adjacent_find(f.keys.begin(), f.keys.end()) == f.keys.end())
          << f.name << " keys are not in ascending byte order";
    }
    // The filled form must decode without error and rewrite to identical text, which exercises
    // every member's read path.
    EXPECT_EQ(f.filled_error, "") << f.name;
    EXPECT_EQ(f.filled_again, f.filled) << f.name;
  }
}

TEST(Records, SearchItemKeySequence) {
  // fill sets every member, so all 21 keys appear; the list pins byte order, where "mediaId"
  // precedes "mediapath" because 'I' (0x49) is below 'p', and "episodeCount" precedes
  // "episodeName" because 'C' is below 'N'.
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
  // An optional set to empty text is present and must be written as "", unlike a plain text member
  // left empty.
  pw.password = "";
  models::RequestSearch media0;
  // A present optional 0 is written, while the unset genres list still appears as null.
  media0.mediaId = 0;
  models::ResponseOptionMetaData meta;
  // Emplacing the nested record makes it present, written as {} even though all its members are
  // empty.
  meta.meta.emplace();
  models::Encodingsettings absent_lists;
  models::Encodingsettings empty_lists;
  // Emplaced empty lists write as [], where the unset ones in absent_lists write as null.
  empty_lists.hwaccels.emplace();
  empty_lists.videoEncodecs.emplace();
  models::User admin;
  admin.id = 1;
  admin.level = "admin";
  admin.name = "admin";
  // plain has no level, so that enumeration member is left out just as empty text members are.
  models::User plain;
  plain.id = 2;
  plain.name = "u";
  models::RequestUsersCreate create;
  // A required member is written even when empty, and the unset required password is written as
  // null.
  create.name = "";
  models::SystemStatistic fresh;
  // Zero counters are left out, so only the four set to 1 appear.
  fresh.mediaCount = fresh.mediaTotal = 1;
  fresh.userCount = fresh.userTotal = 1;
  models::ResponseLoginData login;
  login.user.emplace();
  models::RequestTranscodesUpdate update;
  // The optional bitrate 0 is written, while the plain startTimeTicks, still 0, is left out.
  update.bitrate = 0;
  models::FileBasicEntry entry;
  entry.name = "a.mkv";
  entry.size = "1024";
  models::SearchItem item;
  // 7.3f widened to double is not 7.3; the writer emits the widened value's digits,
  // 7.300000190734863.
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
  // Only enable is copied into the reply; authorization is never assigned, so it stays empty and
  // is left out.
  reply.meta->enable = stored.enable;
  EXPECT_EQ(models::ok_body(reply), R"({"success":true,"data":{"meta":{"enable":true}}})");
  models::ResponseOptionMetaData off;
  off.meta.emplace();
  // enable false is left out too, leaving an empty but present meta object.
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
  // RequestOptionMeta adds no members of its own, so its written form equals that of an OptionMeta
  // with the same values.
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
  // Copying into the base drops dirPath and formatStr; both are empty here, so both texts match.
  models::SearchItem item = post;
  EXPECT_EQ(to_json(post), to_json(item));
  post.dirPath = "/1/a";
  // dirPath follows all SearchItem keys, and voteAverage 8 is written without a fraction.
  EXPECT_EQ(to_json(post), R"({"genres":null,"tags":null,"title":"t","type":"movie","voteAverage":8,"dirPath":"/1/a"})");
  models::ResponseSearchIDData detail;
  detail.posts = post;
  // An emplaced empty seasons list writes as [], the other unset lists as null.
  detail.seasons = std::vector<models::SearchItem>{};
  EXPECT_EQ(to_json(detail),
            R"({"collections":null,"episodes":null,"parents":null,"posts":{"genres":null,"tags":null,)"
            R"("title":"t","type":"movie","voteAverage":8,"dirPath":"/1/a"},"seasons":[],"subtitles":null})");

  // The envelope: its Response part, then data.
  models::ResponseJSON env;
  // Keys in any case reach the Response part and data; data keeps the raw text of its value.
  ASSERT_TRUE(decode_body(R"({"CODE":-1,"Msg":"x","DATA":[1]})", env));
  EXPECT_EQ(env.code, -1);
  EXPECT_EQ(env.msg, "x");
  ASSERT_TRUE(env.data.has_value());
  EXPECT_EQ(env.data->text, "[1]");
  // Decoding into the same env again resets code to 0 and drops data, since neither is in the new
  // body.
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
  // null and a missing key both leave path absent; empty text makes it present; the upper-case key
  // still matches.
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
  // After {} every optional member is absent, genres is unset and the enumeration texts are empty.
  EXPECT_FALSE(s.mediaId || s.limit || s.offset || s.adult || s.success || s.date || s.keyword || s.language);
  EXPECT_FALSE(s.genres.has_value());
  EXPECT_TRUE(s.sort.empty() && s.type.empty());
  ASSERT_TRUE(decode_body(R"({"mediaId":0,"sort":"title","type":"anything","genres":["剧情"]})", s));
  // mediaId 0 comes back present with value 0, not absent.
  ASSERT_TRUE(s.mediaId.has_value());
  EXPECT_EQ(*s.mediaId, 0);
  EXPECT_EQ(s.sort, "title") << "any text is read for an enumeration";
  EXPECT_EQ(s.type, "anything");
  EXPECT_EQ(*s.genres, std::vector<std::string>{"剧情"});
  // Trace: SORT gives a, sort b, Sort c, so sort ends as c; MEDIAID 7 then mediaid 8 leaves
  // mediaId at 8.
  ASSERT_TRUE(decode_body(R"({"SORT":"a","sort":"b","Sort":"c","MEDIAID":7,"mediaid":8})", s));
  EXPECT_EQ(s.sort, "c") << "case variants are read in order, the last one stays";
  EXPECT_EQ(*s.mediaId, 8);

  models::RequestTranscodesUpdate u;
  ASSERT_TRUE(decode_body(R"({"bitrate":0})", u));
  ASSERT_TRUE(u.bitrate.has_value());
  EXPECT_EQ(*u.bitrate, 0);
  EXPECT_EQ(u.startTimeTicks, 0);
  // A second decode without bitrate resets it to absent rather than keeping the earlier 0.
  ASSERT_TRUE(decode_body(R"({"startTimeTicks":12.5})", u));
  EXPECT_EQ(u.startTimeTicks, 12.5);
  EXPECT_FALSE(u.bitrate.has_value());

  models::FileBasicListRequest f;
  ASSERT_TRUE(decode_body("{}", f));
  // Missing required members read as absent and write back as null.
  EXPECT_EQ(to_json(f), R"({"filter":null,"path":null})");

  models::RequestUsersCreate c;
  ASSERT_TRUE(decode_body(R"({"password":"p"})", c));
  // Only password was sent, so name stays absent and is written as null.
  EXPECT_EQ(to_json(c), R"({"name":null,"password":"p"})");
}

TEST(Records, RequestTypeErrors) {
  struct Row {
    const char* body;
    bool ok;
  };
  // An int member takes only an integer token in range: "1", 1.0 and 1e2 fail though their value
  // is whole, 2^63 overflows int64, and -0 passes; text, bool and list members reject other JSON
  // types.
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
  // fps is an int in RequestTranscodes, so 29.97 fails; 1e400 is beyond double range and fails for
  // startTimeTicks, while an unknown key carrying it is ignored and the body is accepted.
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
  // TranscodesInfo.fps is a double, so 29.97 is written back with the same digits.
  EXPECT_EQ(to_json(info), R"({"fps":29.97})");
}
