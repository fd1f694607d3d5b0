// The manga reader's state that outlives a page: the reading mode and the chapter read last
// per manga (in this browser), and the page arithmetic of the paged mode.
import { parentPath } from './media'

export type ReadingMode = 'scroll' | 'paged'

const MODE_KEY = 'reader.mode'
const lastKey = (mangaPath: string) => `reader.last:${mangaPath}`

function storage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

export function readingMode(): ReadingMode {
  return storage()?.getItem(MODE_KEY) === 'paged' ? 'paged' : 'scroll'
}

export function setReadingMode(mode: ReadingMode): void {
  storage()?.setItem(MODE_KEY, mode)
}

export function rememberChapter(chapterPath: string): void {
  storage()?.setItem(lastKey(parentPath(chapterPath)), chapterPath)
}

export function lastChapter(mangaPath: string): string | null {
  return storage()?.getItem(lastKey(mangaPath)) ?? null
}

// The page a paged-mode key or tap leads to, kept inside [0, count).
export function turnPage(page: number, count: number, step: number): number {
  if (count <= 0) return 0
  return Math.min(count - 1, Math.max(0, page + step))
}

// Keys of the paged mode: the step they turn, or 0 for other keys.
export function keyStep(key: string): number {
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
    case 'PageDown':
    case ' ':
      return 1
    case 'ArrowLeft':
    case 'ArrowUp':
    case 'PageUp':
      return -1
    default:
      return 0
  }
}
