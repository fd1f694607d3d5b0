// Shared pieces of the library pages: reading the page address, naming items, and the
// places a folder item leads to. Media paths ("/<library id>/<path in the library>") travel
// in the query `path` as router query values, so the router encodes them exactly once.
import type { LocationQueryValue, RouteLocationRaw } from 'vue-router'

// A query value as one text: the first of repeated values, undefined when absent or bare.
export function queryText(v: LocationQueryValue | LocationQueryValue[] | undefined): string | undefined {
  const first = Array.isArray(v) ? v[0] : v
  return typeof first === 'string' ? first : undefined
}

// The last element of a slash-separated path, trailing slashes ignored ("/" stays "/").
export function baseName(path: string | undefined): string {
  if (!path) return ''
  const trimmed = path.replace(/\/+$/, '')
  if (trimmed === '') return path.startsWith('/') ? '/' : ''
  return trimmed.slice(trimmed.lastIndexOf('/') + 1)
}

// The folder holding a path: "/home/x" -> "/home", "/home" -> "/", "/" -> "/", "x" -> ".".
export function parentPath(path: string): string {
  const trimmed = path.replace(/\/+$/, '')
  if (trimmed === '') return path.startsWith('/') ? '/' : '.'
  const cut = trimmed.lastIndexOf('/')
  if (cut < 0) return '.'
  const up = trimmed.slice(0, cut).replace(/\/+$/, '')
  return up === '' ? '/' : up
}

// The library folder's own media path.
export const libraryRoot = (id: string | number) => `/${id}`

// A label for any listed item. The server leaves `name` out for a file named only by its
// extension (".mp4"), so the last element of its path stands in, then the fallback.
export function itemLabel(item: { name?: string; title?: string; path?: string }, fallback: string): string {
  return item.name || item.title || baseName(item.path) || fallback
}

export type LibraryKind = 'movie' | 'tv' | 'manga'

const folderRoute: Record<LibraryKind, string> = { movie: 'movie', tv: 'tv', manga: 'manga' }

// Where a folder of a library opens; undefined for an item without a media path.
export function folderLink(kind: LibraryKind, id: number | string | undefined, path: string | undefined): RouteLocationRaw | undefined {
  if (id === undefined || !path) return undefined
  return { name: folderRoute[kind], params: { id: String(id) }, query: { path } }
}

// A music folder, or with `whole` the library's every track ("全部音乐", an item without a
// path): the page then asks with no path at all.
export function musicLink(id: number | string | undefined, path: string | undefined, whole = false): RouteLocationRaw | undefined {
  if (id === undefined) return undefined
  if (whole) return { name: 'music-folder', params: { id: String(id) } }
  if (!path) return undefined
  return { name: 'music-folder', params: { id: String(id) }, query: { path } }
}

export function mangaReaderLink(id: number | string, chapterPath: string): RouteLocationRaw {
  return { name: 'manga-view', params: { id: String(id) }, query: { path: chapterPath } }
}
