// The covers on the music library page's cards, for the album page and the player: an
// album shows the cover its card shows. They come with GET /api/musics, which the library
// page asks anyway; an album page reached by a link of its own asks once.
import { listMusics } from '../api'
import type { MusicsData } from '../api/types'

// Library id and folder path ('' for the whole library) to the card's cover.
const covers = new Map<string, string | undefined>()
let loaded = false
let loading: Promise<void> | null = null

const key = (id: string | number, path: string | undefined) => `${id}\n${path ?? ''}`

export function rememberMusicLibraries(data: MusicsData | undefined): void {
  if (!data) return
  covers.clear()
  for (const lib of data.items ?? []) {
    if (lib.id === undefined) continue
    lib.items?.forEach((m, i) => {
      // The first item without a path stands for the whole library.
      if (m.path === undefined && i !== 0) return
      covers.set(key(lib.id!, m.path), m.cover)
    })
  }
  loaded = true
}

// The cover of a music folder (no path: of the whole library); undefined when its card has
// none, it has no card (a folder deeper down), or the libraries cannot be read.
export async function albumCover(id: string, path: string | undefined): Promise<string | undefined> {
  if (!loaded) {
    loading ??= listMusics()
      .then(rememberMusicLibraries)
      .catch(() => {})
      .finally(() => (loading = null))
    await loading
  }
  return covers.get(key(id, path))
}

export function forgetMusicCovers(): void {
  covers.clear()
  loaded = false
}
