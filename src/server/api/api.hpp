// The handlers of the API routes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/web/router.hpp"

namespace server::api {

using lib::web::Ctx;

// Sign-in and the own account.
void PostActionLogin(Ctx& c);
void GetUser(Ctx& c);
void PostUser(Ctx& c);
void PostUserOutlogin(Ctx& c);
void GetUserToken(Ctx& c);

// Account administration.
void GetUsers(Ctx& c);
void PostUsersCreate(Ctx& c);
void PostUsersUpdate(Ctx& c);
void DeleteUsersId(Ctx& c);

// Library administration and index control.
void GetMedias(Ctx& c);
void PostMedias(Ctx& c);
void PostMediaID(Ctx& c);
void DeleteMediaID(Ctx& c);
void GetMediasIndex(Ctx& c);
void PostMediasIndex(Ctx& c);

// Movie and TV libraries read from their folders.
void GetMovies(Ctx& c);
void PostMovieID(Ctx& c);
void GetTvs(Ctx& c);
void PostTvID(Ctx& c);

// Manga libraries.
void GetMangas(Ctx& c);
void PostMangaID(Ctx& c);
void PostMangaIDImage(Ctx& c);

// Music libraries and the users' play lists.
void GetMusics(Ctx& c);
void PostMusicID(Ctx& c);
void GetMusicList(Ctx& c);
void PostMusicList(Ctx& c);
void GetMusicListId(Ctx& c);
void PostMusicListId(Ctx& c);
void DeleteMusicListId(Ctx& c);
void PostMusicDataAdd(Ctx& c);
void PostMusicDataDel(Ctx& c);

// Catalogue search, the detail of one entry, its filters, and the cover files.
void PostSearch(Ctx& c);
void GetSearchID(Ctx& c);
void GetSearchFilter(Ctx& c);
void GetSearchCover(Ctx& c);

// Live sources and their channel files.
void GetLives(Ctx& c);
void PostLiveCreate(Ctx& c);
void PostLiveId(Ctx& c);
void DeleteLiveId(Ctx& c);
void GetLiveIdIptv(Ctx& c);
void PostLiveIdIptv(Ctx& c);

// Library files, and the administrator's listing of server folders.
void MediaBasicDownload(Ctx& c);
void FileBasicListPOST(Ctx& c);

// Transcoding sessions: probe, start, playlist redirect, seek, close, and their files.
void PostTranscodesInfo(Ctx& c);
void PostTranscodes(Ctx& c);
void GetTranscodesUid(Ctx& c);
void PostTranscodesUid(Ctx& c);
void DeleteTranscodesUid(Ctx& c);
void TranscodesBasicDownload(Ctx& c);
// Ends every transcoding session of the account (a deleted one), removing their folders.
void CloseSessionsOf(int64_t user_id);

// The metadata settings (the indexing switch, the TMDB authorization) and the ffmpeg settings.
void GetOptionMeta(Ctx& c);
void PostOptionMeta(Ctx& c);
void GetOptionEncodingsettings(Ctx& c);
void GetOptionEncodingsetting(Ctx& c);
void PostOptionEncodingsetting(Ctx& c);

// The administrator's dashboard: memory, status rows, counts, sessions and the two log files.
void GetSystemStatus(Ctx& c);
void GetSystemTasks(Ctx& c);
void GetSystemStatistic(Ctx& c);
void GetSystemTranscodes(Ctx& c);
void GetSystemEvents(Ctx& c);
void GetSystemLogs(Ctx& c);

// What the option and system handlers ask of the indexer and of the transcoding sessions.
// Start-up sets them once, before the server listens; a member left empty stands for a part
// that does not run: the switch is then only stored, no index run is under way and no
// session is listed.
struct Services {
  std::function<void(bool)> SetEnable;                  // the indexing switch
  std::function<bool()> IsRunning;                      // an index run is under way
  std::function<std::vector<std::string>()> Transcodes;  // the uids of the sessions
};
void SetServices(Services s);
const Services& services();

// The ids of the libraries the user may see, optionally only of the given types, in the
// database's order; an empty list when the query fails (the failure goes to the system log).
std::vector<int64_t> QueryUserMediaIds(int64_t user_id, const std::vector<std::string>& types = {});

// A route whose handler is not built yet: a visible JSON error, never a fake success.
void NotImplemented(Ctx& c);

}  // namespace server::api
