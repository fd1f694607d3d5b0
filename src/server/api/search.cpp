// Catalogue search, the detail of one entry, and the cover files.
#include "server/api/search.hpp"

#include <algorithm>
#include <array>

#include "configs/configs.hpp"
#include "lib/json/json.hpp"
#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"
#include "lib/web/file_answer.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/log/log.hpp"
#include "server/api/api.hpp"
#include "server/api/media_url.hpp"
#include "server/request/request.hpp"

namespace server::api {

namespace md = data::catalogue_db;
namespace mq = gen::catalogue_query;
using lib::text::DateTime;
using service::storage::media;
using service::storage::MediaStore;

namespace {

// Search and detail show the entries of these library types only.
const std::vector<std::string> kMovieTv{"movie", "tv"};

constexpr std::array<std::string_view, 5> kSearchTypes{"tv", "movie", "season", "episode", "collection"};
constexpr int64_t kDefaultLimit = 5000;

bool contains(std::span<const int64_t> ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Go's quoting inside time parse errors: '"' and '\' escaped, every byte of a non-ASCII
// character and every control byte as \xNN (DEL stays as it is).
std::string time_quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char b : s) {
    if (b >= 0x80 || b < 0x20) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      continue;
    }
    if (b == '"' || b == '\\') out += '\\';
    out += static_cast<char>(b);
  }
  out += '"';
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

DateTime new_year(int64_t year) {
  DateTime::Fields f;
  f.year = year;
  return DateTime::FromFields(f, 0);
}

// Entries released in the year as stored: the column holds text, so the bounds are stored
// texts too and the comparison is one of bytes. Year 9999 has no next year of four digits
// ("10000-..." sorts before "9999-..."), so its bound is the last text a date of 9999 can
// be stored as.
std::vector<lib::sql::Expr> in_year(const mq::product& P, int year) {
  if (year < 9999) return {P.ReleaseDate.Gte(new_year(year)), P.ReleaseDate.Lt(new_year(year + 1))};
  DateTime::Fields last{.year = 9999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59, .nsec = 999999999};
  return {P.ReleaseDate.Gte(new_year(year)), P.ReleaseDate.Lte(DateTime::FromFields(last, -(23 * 3600 + 59 * 60)))};
}

models::List<models::SearchItem> items_of(const lib::Result<std::vector<md::Product>>& rows, const media& store) {
  // A failed list reads like an empty one (null) in the answer; the log keeps the failure.
  if (!rows) pkgs::log::Swallowed("GetSearchID", rows.error());
  if (!rows || rows->empty()) return std::nullopt;
  std::vector<models::SearchItem> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(ToSearchItem(r, store));
  return out;
}

}  // namespace

lib::Result<int> ParseSearchYear(std::string_view v) {
  const std::string head = "parsing time " + time_quote(v);
  auto cannot = [&](std::string_view elem) {
    return lib::fail(head + " as \"2006\": cannot parse " + time_quote(elem) + " as \"2006\"");
  };
  if (v.size() < 4 || !is_digit(v[0])) return cannot(v);
  std::string_view digits = v.substr(0, 4);
  std::string_view rest = v.substr(4);
  if (!std::all_of(digits.begin(), digits.end(), is_digit)) return cannot(rest);
  if (!rest.empty()) return lib::fail(head + ": extra text: " + time_quote(rest));
  int year = 0;
  for (char c : digits) year = year * 10 + (c - '0');
  return year;
}

std::string LikeContains(std::string_view keyword) {
  std::string out = "%";
  out.reserve(keyword.size() + 2);
  for (char c : keyword) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

models::SearchItem ToSearchItem(const md::Product& p, const media& store) {
  models::SearchItem it;
  it.cover = p.Cover;
  if (p.ReleaseDate) it.date = p.ReleaseDate->ApiDate();
  it.episodeCount = p.EpisodeCount;
  it.episodeName = p.EpisodeName;
  it.episodeNumber = p.EpisodeNumber;
  it.genreStr = p.GenreStr;
  it.id = p.GV;
  it.mediaId = p.MediaID;
  // A collection has no path, and "" has no media path.
  if (!p.Path.empty()) {
    if (auto mp = store.MediaPATH(p.MediaID, p.Path)) {
      it.mediapath = std::move(*mp);
      // By the name alone: shows and seasons are folders even when named like a video.
      if ((p.Type == "movie" || p.Type == "episode") && pkgs::file::IsVideo(p.Path)) {
        it.playUrl = MediaDownloadURL(it.mediapath);
      }
    }
  }
  it.overview = p.Overview;
  it.path = p.Path;
  it.seasonCount = p.SeasonCount;
  it.seasonName = p.SeasonName;
  it.seasonNumber = p.SeasonNumber;
  it.tagStr = p.TagStr;
  it.title = p.Title;
  it.type = p.Type;
  // The catalogue keeps a float; its exact value widened (7.3f reads 7.300000190734863).
  it.voteAverage = static_cast<double>(p.VoteAverage);
  return it;
}

models::SearchPostsInfo ToSearchPostsInfo(const md::Product& p, const media& store) {
  models::SearchPostsInfo info;
  static_cast<models::SearchItem&>(info) = ToSearchItem(p, store);
  info.dirPath = lib::text::Dir(p.Path);
  return info;
}

lib::Result<mq::IProductDo> BuildSearchQuery(const models::RequestSearch& req, std::span<const int64_t> visible) {
  const auto& P = mq::ProductTable;
  mq::IProductDo q = P;

  const std::string& type = req.type.value;
  if (type.empty()) {
    q = q.Where(P.Type.In(kMovieTv));
  } else if (std::find(kSearchTypes.begin(), kSearchTypes.end(), type) != kSearchTypes.end()) {
    q = q.Where(P.Type.Eq(type));
  } else {
    return lib::fail("not found type");
  }

  if (req.genres && !req.genres->empty()) {
    // Stored names compare exactly; the grouping finds an entry with several of them once.
    const auto& G = mq::ProductGenreTable;
    q = q.Join(G, G.Name.In(*req.genres), G.ProductID.EqCol(P.ID)).Group(P.ID);
  }
  if (req.language) q = q.Where(P.Language.Eq(std::string(lib::text::TrimSpace(*req.language))));
  if (req.date) {
    int year = TRY(ParseSearchYear(lib::text::TrimSpace(*req.date)));
    q = q.Where(in_year(P, year));
  }
  if (req.adult) q = q.Where(P.Adult.Is(*req.adult));
  if (req.success) q = q.Where(P.Success.Is(*req.success));
  if (req.keyword) {
    std::string_view k = lib::text::TrimSpace(*req.keyword);
    if (!k.empty()) q = q.Where(P.Title.Like(LikeContains(k), '\\'));
  }

  std::vector<int64_t> ids(visible.begin(), visible.end());
  if (req.mediaId && *req.mediaId > 0) {
    if (!contains(visible, *req.mediaId)) return lib::fail("not found media");
    ids = {*req.mediaId};
  }
  q = q.Where(P.MediaID.In(ids));

  // Column names come from this table, never from the request. Every key is descending;
  // the id after it keeps pages stable where many entries share a value.
  const std::string& sort = req.sort.value;
  if (sort == "name") {
    q = q.Order(P.Title.Desc(), P.ID.Desc());
  } else if (sort == "createdAt") {
    q = q.Order(P.CreatedAt.Desc(), P.ID.Desc());
  } else if (sort == "releaseDate") {
    q = q.Order(P.ReleaseDate.Desc(), P.ID.Desc());
  } else if (sort == "voteAverage") {
    q = q.Order(P.VoteAverage.Desc(), P.ID.Desc());
  } else {
    q = q.Order(P.ID.Desc());
  }
  return q;
}

models::List<models::Subtitle> SearchSubtitles(const md::Product& p, const media& store) {
  // The folder up to the last "/": a path without one has no folder to list (the working
  // folder is never meant).
  size_t slash = p.Path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string folder = slash == 0 ? "/" : p.Path.substr(0, slash);
  auto files = pkgs::file::ReadSubtitle(folder);
  if (!files || files->empty()) return std::nullopt;
  std::vector<models::Subtitle> out;
  out.reserve(files->size());
  for (const auto& f : *files) {
    models::Subtitle s;
    s.name = f.Filename();
    if (auto mp = store.MediaPATH(p.MediaID, f.AbsPATH)) s.url = MediaDownloadURL(*mp);
    out.push_back(std::move(s));
  }
  return out;
}

models::ResponseSearchIDData RelatedLists(const md::Product& p, std::span<const int64_t> visible,
                                          const media& store) {
  const auto& P = mq::ProductTable;
  // In id order: the database's order made definite.
  auto find = [&](const auto&... conds) { return items_of(P.Where(conds...).Order(P.ID).Find(), store); };
  models::ResponseSearchIDData d;
  if (p.Type == "tv") {
    d.seasons = find(P.Type.Eq("season"), P.ParentID.Eq(p.ID));
  } else if (p.Type == "movie") {
    if (p.CollectionID) d.collections = find(P.Type.Eq("collection"), P.TmdbID.Eq(*p.CollectionID));
    d.subtitles = SearchSubtitles(p, store);
  } else if (p.Type == "season") {
    if (p.ParentID) {
      d.parents = find(P.ID.Eq(*p.ParentID), P.Type.Eq("tv"));
      d.seasons = find(P.Type.Eq("season"), P.ParentID.Eq(*p.ParentID));
    }
    d.episodes = find(P.Type.Eq("episode"), P.ParentID.Eq(p.ID));
  } else if (p.Type == "episode") {
    if (p.ParentID) {
      d.episodes = find(P.Type.Eq("episode"), P.ParentID.Eq(*p.ParentID));
      d.seasons = find(P.ID.Eq(*p.ParentID), P.Type.Eq("season"));
    }
    d.subtitles = SearchSubtitles(p, store);
  } else if (p.Type == "collection") {
    // The collection is open to everyone; its movies only where the user may see them.
    d.collections = find(P.CollectionID.Eq(p.TmdbID), P.MediaID.In(visible));
  }
  return d;
}

void PostSearch(Ctx& c) {
  models::RequestSearch req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  const std::vector<int64_t> visible = QueryUserMediaIds(c.user_id, kMovieTv);
  auto q = BuildSearchQuery(req, visible);
  if (!q) return request::JsonError(c, q.error());
  // A negative offset skips nothing; left as it is, the page's total would count it.
  const int64_t offset = std::max<int64_t>(req.offset.value_or(0), 0);
  auto page = q->FindByPage(offset, req.limit.value_or(kDefaultLimit));
  if (!page) return request::JsonError(c, page.error());
  models::ResponseSearchData data;
  data.posts.emplace();
  data.posts->reserve(page->result.size());
  for (const auto& p : page->result) data.posts->push_back(ToSearchItem(p, *MediaStore));
  data.total = page->count;
  request::JsonResult(c, data);
}

void GetSearchID(Ctx& c) {
  const auto& P = mq::ProductTable;
  auto p = P.Where(P.GV.Eq(std::string(c.param("id")))).First();
  if (!p) return request::JsonError(c, p.error());
  const std::vector<int64_t> visible = QueryUserMediaIds(c.user_id, kMovieTv);
  if (p->Type != "collection" && !contains(visible, p->MediaID)) return request::JsonError(c, "not found your media");
  models::ResponseSearchIDData data = RelatedLists(*p, visible, *MediaStore);
  data.posts = ToSearchPostsInfo(*p, *MediaStore);
  request::JsonResult(c, data);
}

void GetSearchCover(Ctx& c) {
  // Before the path is joined: no ".." element and no NUL may reach the file system.
  if (lib::web::invalid_url_path(c.req.path)) return lib::web::plain_error(c.res, 400, "invalid URL path");
  lib::web::serve_path(c.req, c.res, lib::text::Join(configs::AppConfig.Tmp.Cover(), c.param("filename")));
}

}  // namespace server::api
