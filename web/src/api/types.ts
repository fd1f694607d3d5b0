// Records of the API as the server writes them: keys in lower camel case, empty members
// left out (so every scalar is optional here), lists always present.

export interface User {
  displayName?: string
  id?: number
  level?: string // "admin" for an administrator, absent otherwise
  name?: string
  time?: string // creation time, "YYYY-MM-DD HH:MM:SS"
}

export interface LoginData {
  token?: string
  user?: User
}

export interface UserData {
  user?: User
}

export interface UserTokenData {
  token?: string
}

export interface UsersData {
  total?: number
  users: User[] | null
}

export interface UserCreate {
  name: string
  password: string
  displayName: string
}

export interface UserUpdate {
  id: number
  displayName?: string
  name?: string
  password?: string
}

export type MediaType = 'movie' | 'tv' | 'music' | 'manga'

// One library as the administration routes list it.
export interface MediaLibrary {
  id?: number
  name?: string
  path?: string
  time?: string // creation time, "YYYY-MM-DD HH:MM:SS"
  type?: string
  userids: number[] | null
}

export interface MediasData {
  medias: MediaLibrary[] | null
  total?: number
}

export interface MediaCreate {
  name: string
  path: string
  type: MediaType
  userids: number[]
}

export interface MediaUpdate {
  name: string
  userids: number[]
}

// {} while no index run is going on and the last one (if any) did its work.
export interface MediasIndexData {
  running?: boolean
  // Why the last run could not do its work, in words for the administrator.
  lastError?: string
}

export interface MusicPlayList {
  id?: number
  name?: string
  time?: string
}

export interface MusicPlayListsData {
  items?: MusicPlayList[] | null
}

export interface LiveItem {
  id?: number
  name?: string
  time?: string
  type?: string
  url?: string
}

// The two playlist types a live source may have.
export type LiveType = 'm3u8' | 'm3u'

export interface LiveCreate {
  name: string
  type: LiveType
  url: string
}

// Only the members being changed are sent; an empty url clears the address.
export interface LiveUpdate {
  name?: string
  type?: LiveType
  url?: string
}

// One channel of a channel file. Every text comes from an outside playlist.
export interface IptvItem {
  logo?: string
  name?: string
  title?: string
  url?: string
}

// The metadata settings as answered: the switch alone (the authorization is write-only).
export interface OptionMetaData {
  meta?: { enable?: boolean }
}

// The stored ffmpeg settings; "default" and 0 mean that nothing is passed to ffmpeg.
export interface Encodingsetting {
  ffmpeg?: string
  hwaccel?: string
  threads?: number
  videoEncodecs?: string
}

// What the installed ffmpeg offers; the lists are null when it cannot be run.
export interface Encodingsettings {
  ffmpeg?: string
  hwaccels: string[] | null
  maxThreads?: number
  videoEncodecs: string[] | null
}

export interface SystemStatus {
  men?: number
  menStr?: string
}

export interface SystemTask {
  content?: string
  time?: string
  title?: string
  type?: string // success, warning or info
}

export interface SystemStatistic {
  mangaCount?: number
  mangaTotal?: number
  mediaCount?: number
  mediaTotal?: number
  movieCount?: number
  movieTotal?: number
  musicCount?: number
  musicTotal?: number
  tvCount?: number
  tvTotal?: number
  userCount?: number
  userTotal?: number
}

// Library browsing. Cover and play URLs come encoded from the server and are used as they
// are; a list is null where a folder is missing or could not be read, [] where it is empty.

// One playable file of a folder (a movie, an episode).
export interface MovieItem {
  name?: string // absent for a file named only by its extension (".mp4")
  path?: string
  url?: string
}

export interface FolderItem {
  cover?: string
  path?: string
  title?: string
}

export interface MovieList {
  id?: number
  movies: FolderItem[] | null // the library folder first, then its sub-folders
  name?: string
}

export interface MoviesData {
  items: MovieList[] | null
}

export interface MovieInfo {
  cover?: string
  movies: MovieItem[] | null
  name?: string // the folder
  subtitles: MovieItem[] | null
  title?: string // the library
}

export interface TvList {
  id?: number
  name?: string
  tvs: FolderItem[] | null
}

export interface TvsData {
  items: TvList[] | null
}

export interface SeasonList {
  items: MovieItem[] | null // null: the season folder could not be listed
  title?: string
}

export interface TvInfo {
  cover?: string
  name?: string
  seasons: SeasonList[] | null
  title?: string
}

export interface MusicListItem {
  cover?: string
  name?: string
  path?: string // absent for the whole-library entry
}

// A music library (not a play list).
export interface MusicLibrary {
  id?: number
  items: MusicListItem[] | null
  name?: string
}

export interface MusicsData {
  items: MusicLibrary[] | null
}

export interface MusicItem {
  name?: string
  path?: string
  url?: string
}

export interface MusicInfo {
  musics: MusicItem[] | null
  name?: string
  title?: string
}

export interface MusicPlayInfoItem {
  id?: number
  name?: string
  url?: string
}

export interface MusicPlayInfo {
  id?: number
  list: MusicPlayInfoItem[] | null
  name?: string
  time?: string
}

export interface MangaListItem {
  cover?: string
  name?: string
  path?: string
}

export interface MangaList {
  id?: number
  items: MangaListItem[] | null
  title?: string // the library name (the other lists call it `name`)
}

export interface MangasData {
  items: MangaList[] | null
}

export interface MangaItem {
  name?: string
  path?: string
}

export interface MangaInfo {
  cover?: string
  items: MangaItem[] | null
  name?: string
  title?: string
}

export type FileFilter = 'dir' | 'image' | 'music' | 'video' | 'subtitle'

export interface FileBasicEntry {
  name?: string
  path?: string
  size?: string // bytes, as decimal text
  time?: string
}

export interface FileBasicListData {
  entries: FileBasicEntry[] | null
}

// One catalogue entry (a movie, show, season, episode or collection). `genres` and `tags`
// are always null; `playUrl` only for a movie or an episode whose file is a video.
export interface SearchItem {
  cover?: string // the cover file's name, fetched from /coverserver/
  date?: string // "YYYY-MM-DD"
  episodeCount?: number
  episodeName?: string
  episodeNumber?: number
  genreStr?: string // comma-joined, as stored
  genres: string[] | null
  id?: string // the catalogue key
  mediaId?: number
  mediapath?: string
  overview?: string
  path?: string
  playUrl?: string
  seasonCount?: number
  seasonName?: string
  seasonNumber?: number
  tagStr?: string
  tags: string[] | null
  title?: string // an episode's and a season's title is the show's
  type?: string // movie, tv, season, episode, collection
  voteAverage?: number
}

export interface SearchData {
  posts: SearchItem[] | null
  total?: number // absent when 0
}

export interface SearchPostsInfo extends SearchItem {
  dirPath?: string
}

export interface Subtitle {
  name?: string
  url?: string
}

// What ffprobe found of a library video (POST /api/transcodes-info).
export interface TranscodesInfo {
  audioFormat?: string
  bitrate?: number // kb/s
  fps?: number
  height?: number
  videoFormat?: string
  width?: number
}

// A new transcoding session. startTimeTicks is in seconds; fps only as a whole number.
export interface TranscodeRequest {
  mediapath: string
  startTimeTicks?: number
  bitrate?: number
  width?: number
  height?: number
  fps?: number
  vcodec?: string
  acodec?: string
}

// The session: its playlist URL and the subtitles it offers (null: none).
export interface TranscodesData {
  subtitles: Subtitle[] | null
  uid?: string
  url?: string
}

// The detail of one entry: a list the entry's kind does not fill, or that found nothing, is null.
export interface SearchDetail {
  collections: SearchItem[] | null
  episodes: SearchItem[] | null
  parents: SearchItem[] | null
  posts?: SearchPostsInfo
  seasons: SearchItem[] | null
  subtitles: Subtitle[] | null
}

export interface SearchFilter {
  name?: string
  value?: string
}

// A null list is a choice list the server could not read; [] has no choices.
export interface SearchFilters {
  dates: SearchFilter[] | null
  genres: SearchFilter[] | null
  languages: SearchFilter[] | null
}
