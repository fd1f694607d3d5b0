// The route table as data: method, path, guard level and handler of every API and file
// route. The level, not the order of registration, decides the guard chain.
#include <array>

#include "server/api/api.hpp"
#include "server/router/router.hpp"

namespace server::router {

namespace {

using lib::web::Method;
using namespace server::api;

// Short aliases keep each table row on one line.
constexpr Level O = Level::Open;
constexpr Level L = Level::Login;
constexpr Level A = Level::Admin;
constexpr HandlerFn todo = NotImplemented;
// Rows without a fifth field default to Speed::Quick.
constexpr Speed S = Speed::Slow;

// The size must match the rows: more would not compile, and fewer would leave value-initialized
// trailing entries with an empty path and a null handler. apiRouter registers the rows in this
// order with api chains, so Open rows such as the login route get only CrossSite, and Admin rows
// run IsAdmin after IsLogin. ":name" segments are path parameters. The rows marked S are the
// transcoding starts and controls, media updates and deletes, the IPTV update and the
// encoding-setting update.
constexpr std::array<RouteDef, 57> kApiRoutes = {{
    {Method::Post, "/api/action/login", O, PostActionLogin},

    {Method::Get, "/api/user", L, GetUser},
    {Method::Post, "/api/user", L, PostUser},
    {Method::Post, "/api/user/outlogin", L, PostUserOutlogin},
    {Method::Get, "/api/user/token", L, GetUserToken},
    {Method::Post, "/api/search", L, PostSearch},
    {Method::Get, "/api/search/filters", L, GetSearchFilter},
    {Method::Get, "/api/search/:id", L, GetSearchID},
    {Method::Get, "/api/musics", L, GetMusics},
    {Method::Post, "/api/music/:id", L, PostMusicID},
    {Method::Get, "/api/music-list", L, GetMusicList},
    {Method::Post, "/api/music-list", L, PostMusicList},
    {Method::Get, "/api/music-list/:id", L, GetMusicListId},
    {Method::Post, "/api/music-list/:id", L, PostMusicListId},
    {Method::Delete, "/api/music-list/:id", L, DeleteMusicListId},
    {Method::Post, "/api/music-data/add", L, PostMusicDataAdd},
    {Method::Post, "/api/music-data/del", L, PostMusicDataDel},
    {Method::Get, "/api/mangas", L, GetMangas},
    {Method::Post, "/api/manga/:id", L, PostMangaID},
    {Method::Post, "/api/manga/:id/image", L, PostMangaIDImage},
    {Method::Get, "/api/tvs", L, GetTvs},
    {Method::Post, "/api/tv/:id", L, PostTvID},
    {Method::Get, "/api/movies", L, GetMovies},
    {Method::Post, "/api/movie/:id", L, PostMovieID},
    {Method::Get, "/api/lives", L, GetLives},
    {Method::Post, "/api/transcodes", L, PostTranscodes, S},
    {Method::Post, "/api/transcodes-info", L, PostTranscodesInfo, S},
    {Method::Get, "/api/transcodes/:uid", L, GetTranscodesUid},
    {Method::Post, "/api/transcodes/:uid", L, PostTranscodesUid, S},
    {Method::Delete, "/api/transcodes/:uid", L, DeleteTranscodesUid, S},
    {Method::Get, "/api/live/:id/iptv", L, GetLiveIdIptv},

    {Method::Post, "/api/file/basic/list/", A, FileBasicListPOST},
    {Method::Get, "/api/users", A, GetUsers},
    {Method::Post, "/api/users/create", A, PostUsersCreate},
    {Method::Post, "/api/users/update", A, PostUsersUpdate},
    {Method::Delete, "/api/users/:id", A, DeleteUsersId},
    {Method::Get, "/api/medias", A, GetMedias},
    {Method::Post, "/api/medias", A, PostMedias},
    {Method::Get, "/api/medias/index", A, GetMediasIndex},
    {Method::Post, "/api/medias/index", A, PostMediasIndex},
    {Method::Post, "/api/media/:id", A, PostMediaID, S},
    {Method::Delete, "/api/media/:id", A, DeleteMediaID, S},
    {Method::Post, "/api/live/create", A, PostLiveCreate},
    {Method::Post, "/api/live/:id", A, PostLiveId},
    {Method::Delete, "/api/live/:id", A, DeleteLiveId},
    {Method::Post, "/api/live/:id/iptv", A, PostLiveIdIptv, S},
    {Method::Get, "/api/option/meta", A, GetOptionMeta},
    {Method::Post, "/api/option/meta", A, PostOptionMeta},
    {Method::Get, "/api/option/encodingsettings", A, GetOptionEncodingsettings},
    {Method::Get, "/api/option/encodingsetting", A, GetOptionEncodingsetting},
    {Method::Post, "/api/option/encodingsetting", A, PostOptionEncodingsetting, S},
    {Method::Get, "/api/system/status", A, GetSystemStatus},
    {Method::Get, "/api/system/tasks", A, GetSystemTasks},
    {Method::Get, "/api/system/events", A, GetSystemEvents},
    {Method::Get, "/api/system/statistic", A, GetSystemStatistic},
    {Method::Get, "/api/system/transcodes", A, GetSystemTranscodes},
    {Method::Get, "/api/system/logs", A, GetSystemLogs},
}};

// Registered with file chains (UntrustedFiles, GetCookie, MediaLink, IsLoginFile); only the
// transcode segment route is slow.
constexpr std::array<RouteDef, 3> kFileRoutes = {{
    {Method::Get, "/mediaserver/:id/*filepath", L, MediaBasicDownload},
    {Method::Get, "/coverserver/:filename", L, GetSearchCover},
    {Method::Get, "/transcodes/:uid/:filepath", L, TranscodesBasicDownload, S},
}};

}  // namespace

// The spans view the static arrays, so they stay valid for the whole run.
std::span<const RouteDef> api_routes() { return kApiRoutes; }
std::span<const RouteDef> file_routes() { return kFileRoutes; }

}  // namespace server::router
