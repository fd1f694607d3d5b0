// The live sources, shared by the frame's menu and the live-source page: the page reloads
// this one copy after every change, so the menu's sub-entries follow at once. Imports run
// here too, so one that takes minutes goes on (and is shown again) when the page is left
// and opened again.
import { reactive } from 'vue'
import { fetchChannels, importLive, listLives } from '../api'
import { explainError, type Explained } from '../api/errors'
import type { LiveItem } from '../api/types'
import { sharedList } from '../shared/shared-list'

const shared = sharedList<LiveItem>(listLives)

export const lives = shared.items
export const livesError = shared.error
export const livesLoaded = shared.loaded
export const reloadLives = shared.reload
export const forgetLives = shared.forget

export type ImportState =
  | { state: 'running'; started: number }
  | { state: 'done'; channels: number }
  // The channel file was written but could not be read back for its count.
  | { state: 'done-uncounted'; error: Explained }
  | { state: 'failed'; error: Explained }

// By source id.
export const imports = reactive(new Map<number, ImportState>())

export function importing(id: number): boolean {
  return imports.get(id)?.state === 'running'
}

// Imports one source; a second call for a source already importing does nothing.
export async function runImport(id: number, now: () => number = Date.now): Promise<void> {
  if (importing(id)) return
  imports.set(id, { state: 'running', started: now() })
  try {
    await importLive(id)
  } catch (e) {
    imports.set(id, { state: 'failed', error: explainError(e) })
    return
  }
  try {
    const answer = await fetchChannels(id)
    imports.set(id, answer.imported ? { state: 'done', channels: answer.channels.length } : { state: 'done', channels: 0 })
  } catch (e) {
    imports.set(id, { state: 'done-uncounted', error: explainError(e) })
  }
}
