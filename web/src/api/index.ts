// Typed calls of the API routes the client uses.
import { del, get, getTail, post, type RequestOptions } from './client'
import type {
  LiveItem,
  LoginData,
  MusicPlayListsData,
  SystemStatistic,
  SystemStatus,
  SystemTask,
  UserCreate,
  UserData,
  UsersData,
  UserTokenData,
  UserUpdate,
} from './types'

export const login = (username: string, password: string) =>
  post<LoginData>('/api/action/login', { username, password })

export const getOwnUser = (opts?: RequestOptions) => get<UserData>('/api/user', opts)
export const updateOwnUser = (change: { displayName?: string; password?: string }) =>
  post('/api/user', change)
export const logout = () => post('/api/user/outlogin')
export const getUserToken = () => get<UserTokenData>('/api/user/token')

export const listUsers = () => get<UsersData | undefined>('/api/users')
export const createUser = (user: UserCreate) => post('/api/users/create', user)
export const updateUser = (change: UserUpdate) => post('/api/users/update', change)
export const deleteUser = (id: number) => del(`/api/users/${encodeURIComponent(String(id))}`)

export const listMusicPlayLists = () => get<MusicPlayListsData | undefined>('/api/music-list')
export const listLives = () => get<LiveItem[] | null | undefined>('/api/lives')

export const systemStatus = () => get<SystemStatus | undefined>('/api/system/status')
export const systemTasks = () => get<SystemTask[] | null | undefined>('/api/system/tasks')
export const systemStatistic = () => get<SystemStatistic | undefined>('/api/system/statistic')
export const systemTranscodes = () => get<string[] | null | undefined>('/api/system/transcodes')
export const stopTranscode = (uid: string) => del(`/api/transcodes/${encodeURIComponent(uid)}`)
export const systemEventsTail = (bytes: number) => getTail('/api/system/events', bytes)
