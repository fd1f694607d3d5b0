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
