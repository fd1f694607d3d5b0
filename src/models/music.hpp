// Records of music libraries and play lists.
#pragma once

#include "models/file.hpp"
#include "models/record.hpp"

namespace models {

struct MusicListItem {
  std::string cover;
  std::string name;
  std::string path;
};
MODELS_RECORD(MusicListItem, (), (cover, name, path))

// One music library (the table record of play lists is another type); musics is never
// filled, so it is always null.
struct MusicList {
  int64_t id = 0;
  List<MusicListItem> items;
  List<FileBasicEntry> musics;
  std::string name;
};
MODELS_RECORD(MusicList, (), (id, items, musics, name))

struct ResponseMusicsData {
  List<MusicList> items;
};
MODELS_RECORD(ResponseMusicsData, (), (items))

// path absent means all of the library's music; "" is a present, empty path.
struct RequestMusicID {
  std::optional<std::string> path;
};
MODELS_RECORD(RequestMusicID, (), (path))

// One music file; time is never filled.
struct MusicItem {
  std::string name;
  std::string path;
  std::string time;
  std::string url;
};
MODELS_RECORD(MusicItem, (), (name, path, time, url))

struct MusicInfo {
  List<MusicItem> musics;
  std::string name;
  std::string title;
};
MODELS_RECORD(MusicInfo, (), (musics, name, title))

// A play list without its entries.
struct MusicPlayList {
  int64_t id = 0;
  std::string name;
  std::string time;
};
MODELS_RECORD(MusicPlayList, (), (id, name, time))

struct ResponseMusicPlayListData {
  List<MusicPlayList> items;
};
MODELS_RECORD(ResponseMusicPlayListData, (), (items))

// One entry of a play list; time is never filled.
struct MusicPlayInfoItem {
  int64_t id = 0;
  std::string name;
  std::string time;
  std::string url;
};
MODELS_RECORD(MusicPlayInfoItem, (), (id, name, time, url))

// A play list with its entries.
struct MusicPlayInfo {
  int64_t id = 0;
  List<MusicPlayInfoItem> list;
  std::string name;
  std::string time;
};
MODELS_RECORD(MusicPlayInfo, (), (id, list, name, time))

struct RequestMusicPlayListCreate {
  std::string name;
};
MODELS_RECORD(RequestMusicPlayListCreate, (), (name))

struct RequestMusicPlayListUpdate {
  std::string name;
};
MODELS_RECORD(RequestMusicPlayListUpdate, (), (name))

struct RequestMusicPlayListDataAdd {
  int64_t listId = 0;
  std::string path;
};
MODELS_RECORD(RequestMusicPlayListDataAdd, (), (listId, path))

struct RequestMusicPlayListDataDel {
  int64_t dataId = 0;
};
MODELS_RECORD(RequestMusicPlayListDataDel, (), (dataId))

#define MODELS_MUSIC_RECORDS(X)                                                             \
  X(ResponseMusicsData) X(MusicList) X(MusicListItem) X(RequestMusicID) X(MusicInfo)         \
  X(MusicItem) X(MusicPlayList) X(ResponseMusicPlayListData) X(MusicPlayInfo)               \
  X(MusicPlayInfoItem) X(RequestMusicPlayListCreate) X(RequestMusicPlayListUpdate)          \
  X(RequestMusicPlayListDataAdd) X(RequestMusicPlayListDataDel)

}  // namespace models
