// The signed-in account's play lists, shared by the frame's menu and the music pages: every
// page that changes a list reloads this one copy, so the menu follows at once.
import { listMusicPlayLists } from '../api'
import type { MusicPlayList } from '../api/types'
import { sharedList } from '../shared/shared-list'

const shared = sharedList<MusicPlayList>(async () => (await listMusicPlayLists())?.items)

export const playLists = shared.items
export const playListsError = shared.error
export const playListsLoaded = shared.loaded
export const reloadPlayLists = shared.reload
export const forgetPlayLists = shared.forget
