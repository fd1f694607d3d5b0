// The signed-in account's play lists, shared by the frame's menu and the music pages: every
// page that changes a list reloads this one copy, so the menu follows at once.
import { ref } from 'vue'
import { listMusicPlayLists } from './api'
import { explainError, type Explained } from './api/errors'
import type { MusicPlayList } from './api/types'

export const playLists = ref<MusicPlayList[]>([])
export const playListsError = ref<Explained | null>(null)
export const playListsLoaded = ref(false)

let seq = 0

export async function reloadPlayLists(): Promise<void> {
  const mine = ++seq
  try {
    const data = await listMusicPlayLists()
    if (mine !== seq) return
    playLists.value = data?.items ?? []
    playListsError.value = null
  } catch (e) {
    if (mine !== seq) return
    playListsError.value = explainError(e)
  } finally {
    if (mine === seq) playListsLoaded.value = true
  }
}

export function forgetPlayLists(): void {
  seq++
  playLists.value = []
  playListsError.value = null
  playListsLoaded.value = false
}
