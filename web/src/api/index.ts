// Typed calls of the API routes the client uses.
import { del, get, post, type RequestOptions } from './client'
import type {
  Encodingsetting,
  Encodingsettings,
  FileBasicListData,
  LiveCreate,
  LiveUpdate,
  FileFilter,
  LiveItem,
  MediaCreate,
  MediasData,
  MediasIndexData,
  MediaUpdate,
  MangaInfo,
  MangasData,
  MovieInfo,
  MoviesData,
  MusicInfo,
  MusicPlayInfo,
  MusicPlayList,
  MusicsData,
  TvInfo,
  TvsData,
  LoginData,
  MusicPlayListsData,
  OptionMetaData,
  SearchData,
  SearchDetail,
  SearchFilters,
  SystemStatistic,
  SystemStatus,
  SystemTask,
  TranscodeRequest,
  TranscodesData,
  TranscodesInfo,
  UserCreate,
  UserData,
  UsersData,
  UserTokenData,
  UserUpdate,
} from './types'

export const login = (username: string, password: string) =>
  post<LoginData>('/api/action/login', { username, password })

export const getOwnUser = (opts?: RequestOptions) => get<UserData>('/api/user', opts)
export const updateOwnUser = (change: { displayName?: string; oldPassword?: string; password?: string }) =>
  post('/api/user', change)
export const logout = () => post('/api/user/outlogin')
export const getUserToken = () => get<UserTokenData>('/api/user/token')

export const listUsers = () => get<UsersData | undefined>('/api/users')
export const createUser = (user: UserCreate) => post('/api/users/create', user)
export const updateUser = (change: UserUpdate) => post('/api/users/update', change)
export const deleteUser = (id: number) => del(`/api/users/${encodeURIComponent(String(id))}`)

// Ids from the page address are passed on as written; the server parses them.
const seg = (id: string | number) => encodeURIComponent(String(id))

export const listMovies = () => get<MoviesData | undefined>('/api/movies')
export const openMovieFolder = (id: string, path: string) => post<MovieInfo | undefined>(`/api/movie/${seg(id)}`, { path })
export const listTvs = () => get<TvsData | undefined>('/api/tvs')
export const openTvFolder = (id: string, path: string) => post<TvInfo | undefined>(`/api/tv/${seg(id)}`, { path })

// GET /api/musics answers a success without data when the libraries could not be read.
export const listMusics = () => get<MusicsData | undefined>('/api/musics')
// The catalogue: one page of a search (the body from searchBody of ../search), the detail of
// one entry by its key, and the filters' choices.
export const searchCatalogue = (body: Record<string, unknown>) => post<SearchData | undefined>('/api/search', body)
export const getSearchDetail = (id: string) => get<SearchDetail | undefined>(`/api/search/${seg(id)}`)
export const getSearchFilters = () => get<SearchFilters | undefined>('/api/search/filters')

// Without a path the whole library is walked; an empty path would be refused, so none is sent.
export const openMusicFolder = (id: string, path?: string) =>
  post<MusicInfo | undefined>(`/api/music/${seg(id)}`, path === undefined ? {} : { path })

export const listMusicPlayLists = () => get<MusicPlayListsData | undefined>('/api/music-list')
export const createMusicPlayList = (name: string) => post<MusicPlayList | undefined>('/api/music-list', { name })
export const renameMusicPlayList = (id: number, name: string) => post(`/api/music-list/${seg(id)}`, { name })
export const deleteMusicPlayList = (id: number) => del(`/api/music-list/${seg(id)}`)
export const getMusicPlayList = (id: string) => get<MusicPlayInfo | undefined>(`/api/music-list/${seg(id)}`)
// The track's media path, never its play URL: the entry's URL is made from what is stored.
export const addToMusicPlayList = (listId: number, path: string) => post('/api/music-data/add', { listId, path })
export const removeFromMusicPlayList = (dataId: number) => post('/api/music-data/del', { dataId })

export const listMangas = () => get<MangasData | undefined>('/api/mangas')
export const openMangaFolder = (id: string, path: string) => post<MangaInfo | undefined>(`/api/manga/${seg(id)}`, { path })
export const mangaPages = (id: string, path: string) => post<string[] | null | undefined>(`/api/manga/${seg(id)}/image`, { path })

export const listMedias = () => get<MediasData | undefined>('/api/medias')
export const createMedia = (lib: MediaCreate) => post('/api/medias', lib)
// The whole list of users every time: a missing list takes every user off the library.
export const updateMedia = (id: number, change: MediaUpdate) => post(`/api/media/${seg(id)}`, change)
export const deleteMedia = (id: number) => del(`/api/media/${seg(id)}`)
export const getMediasIndex = () => get<MediasIndexData | undefined>('/api/medias/index')
// Empty ids: every movie and TV library.
export const startMediasIndex = (ids: number[]) => post<MediasIndexData | undefined>('/api/medias/index', { ids })

// The route ends with "/": without it the server answers a redirect, not the list.
export const listServerFolder = (path: string, filter: FileFilter = 'dir') =>
  post<FileBasicListData | undefined>('/api/file/basic/list/', { filter, path })
export const listLives = () => get<LiveItem[] | null | undefined>('/api/lives')
export const createLive = (live: LiveCreate) => post('/api/live/create', live)
export const updateLive = (id: number, change: LiveUpdate) => post(`/api/live/${seg(id)}`, change)
export const deleteLive = (id: number) => del(`/api/live/${seg(id)}`)
// Answers only when the playlist is fetched and written, which can take minutes: no time limit.
export const importLive = (id: number) => post(`/api/live/${seg(id)}/iptv`, {})
export { fetchChannels, readChannelAnswer, type ChannelAnswer } from './channels'

export const systemStatus = () => get<SystemStatus | undefined>('/api/system/status')
export const systemTasks = () => get<SystemTask[] | null | undefined>('/api/system/tasks')
export const systemStatistic = () => get<SystemStatistic | undefined>('/api/system/statistic')
export const systemTranscodes = () => get<string[] | null | undefined>('/api/system/transcodes')
// keepalive: the close still goes out when the page that sends it is being left.
export const stopTranscode = (uid: string, keepalive = false) =>
  del(`/api/transcodes/${encodeURIComponent(uid)}`, { keepalive })

// HLS transcoding of a library video: its probe, a new session (the answer comes once
// ffmpeg has run for a few seconds) and a seek, which restarts ffmpeg at that position.
export const probeTranscode = (mediapath: string) => post<TranscodesInfo | undefined>('/api/transcodes-info', { mediapath })
export const startTranscode = (req: TranscodeRequest) => post<TranscodesData | undefined>('/api/transcodes', req)
export const seekTranscode = (uid: string, startTimeTicks: number) =>
  post(`/api/transcodes/${encodeURIComponent(uid)}`, { startTimeTicks })
export const EVENTS_URL = '/api/system/events'
export const LOGS_URL = '/api/system/logs'

export const optionMeta = () => get<OptionMetaData | undefined>('/api/option/meta')
// Both keys always: a missing enable would switch indexing off.
export const saveOptionMeta = (enable: boolean, authorization: string) =>
  post<OptionMetaData | undefined>('/api/option/meta', { enable, authorization })
export const encodingSetting = () => get<Encodingsetting | undefined>('/api/option/encodingsetting')
export const encodingChoices = () => get<Encodingsettings | undefined>('/api/option/encodingsettings')
// The four keys always: the setting is replaced, not merged.
export const saveEncodingSetting = (s: Required<Encodingsetting>) =>
  post<Encodingsetting | undefined>('/api/option/encodingsetting', {
    ffmpeg: s.ffmpeg,
    hwaccel: s.hwaccel,
    threads: s.threads,
    videoEncodecs: s.videoEncodecs,
  })
