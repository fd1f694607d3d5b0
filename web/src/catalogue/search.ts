// The catalogue pages' pure parts: the search state kept in the page address, the body of
// a search, and how entries are named, ordered and linked.
import type { Component } from 'vue'
import type { LocationQuery, LocationQueryRaw, RouteLocationRaw, RouteParamValue } from 'vue-router'
import { AlbumsOutline, FilmOutline, TvOutline } from '@vicons/ionicons5'
import type { SearchItem } from '../api/types'
import { queryText } from '../library/media'

export const PAGE_SIZE = 24
// Far beyond any catalogue; keeps a hand-typed page number from making an offset that is
// no longer a whole number in JSON.
const MAX_PAGE = 1_000_000

export interface ListState {
  type: string // "" means movies and shows together
  genres: string[] // any of them
  date: string // a year as the filter offers it
  language?: string // undefined: any language
  sort: string // "" is newest first
  keyword: string
  page: number // from 1
  size: number
}

// The state of the list page from its address: the type from the path, the rest from the
// query. One ?genres=x reads as a text, several as a list.
export function readListState(type: RouteParamValue | RouteParamValue[] | undefined, q: LocationQuery): ListState {
  const genres = ([] as unknown[]).concat(q.genres ?? []).filter((g): g is string => typeof g === 'string')
  const page = Number(queryText(q.page))
  return {
    type: (Array.isArray(type) ? type[0] : type) ?? '',
    genres: [...new Set(genres)],
    date: queryText(q.date) ?? '',
    language: queryText(q.language) || undefined,
    sort: queryText(q.sort) ?? '',
    keyword: queryText(q.keyword) ?? '',
    page: Number.isInteger(page) && page >= 1 ? Math.min(page, MAX_PAGE) : 1,
    size: PAGE_SIZE,
  }
}

// The query that gives a state back; defaults are left out so addresses stay short.
export function listQuery(s: ListState): LocationQueryRaw {
  const q: LocationQueryRaw = {}
  if (s.genres.length) q.genres = [...s.genres]
  if (s.date) q.date = s.date
  if (s.language !== undefined) q.language = s.language
  if (s.sort) q.sort = s.sort
  if (s.keyword.trim()) q.keyword = s.keyword.trim()
  if (s.page > 1) q.page = String(s.page)
  return q
}

// Where the list page shows a state (the type is a path element; an empty one is no element).
export function listLocation(s: ListState): RouteLocationRaw {
  return { path: s.type ? `/search/list/${encodeURIComponent(s.type)}` : '/search/list', query: listQuery(s) }
}

// The body of POST /api/search for a state. The page size is always sent: the server's
// default is thousands of entries.
export function searchBody(s: ListState): Record<string, unknown> {
  const b: Record<string, unknown> = { limit: s.size, offset: (s.page - 1) * s.size }
  if (s.type) b.type = s.type
  if (s.genres.length) b.genres = s.genres
  // A text of four digits: the server reads the year as text, and "1" would not read.
  if (s.date) b.date = s.date.padStart(4, '0')
  // "" would ask for entries without a language.
  if (s.language !== undefined) b.language = s.language
  if (s.sort) b.sort = s.sort
  const k = s.keyword.trim()
  if (k) b.keyword = k
  return b
}

// The genre names of an entry as stored: the search compares them exactly, so blanks stay.
export const splitGenreStr = (g?: string): string[] => (g ?? '').split(',').filter((x) => x !== '')

// The entries of the same kind that share a genre, for a movie's or a show's detail; none
// for the other kinds (they carry no genres) or an entry without genres, where the search
// would answer the newest entries of every genre. No keyword: the title would find itself.
export function relatedBody(it: SearchItem | undefined, limit = 10): Record<string, unknown> | null {
  if (!it || (it.type !== 'movie' && it.type !== 'tv')) return null
  const genres = splitGenreStr(it.genreStr)
  if (!genres.length) return null
  return { type: it.type, genres, limit }
}

const byText = (a = '', b = '') => (a < b ? -1 : a > b ? 1 : 0)

// Seasons by season number, episodes by episode number; entries without one first, ties
// by path.
export function byNumber(key: 'seasonNumber' | 'episodeNumber') {
  return (a: SearchItem, b: SearchItem) => (a[key] ?? 0) - (b[key] ?? 0) || byText(a.path, b.path)
}

// A related list without the entry shown (a season's siblings include the season itself).
export function withoutCurrent(list: SearchItem[] | null | undefined, id: string | undefined): SearchItem[] {
  return (list ?? []).filter((x) => x.id !== id)
}

// The address of a cover file. The name is the server's catalogue text, so it is encoded here.
export function coverSrc(cover: string | undefined): string | undefined {
  return cover ? `/coverserver/${encodeURIComponent(cover)}` : undefined
}

export const TYPE_LABELS: Record<string, string> = {
  movie: '电影',
  tv: '电视剧',
  season: '季',
  episode: '单集',
  collection: '合集',
}

export function typeLabel(type: string | undefined): string {
  return (type && TYPE_LABELS[type]) || '条目'
}

// The icon and colour of an entry's kind where it has no cover.
export const typeIcon = (type: string | undefined): Component =>
  type === 'movie' ? FilmOutline : type === 'collection' ? AlbumsOutline : TvOutline
export const typeTone = (type: string | undefined): string =>
  type === 'movie' ? '#db2777' : type === 'collection' ? '#d97706' : '#7c3aed'

// The same tones deep enough for text on a tint of the tone (4.5:1 or more).
export const typeInk = (type: string | undefined): string =>
  type === 'movie' ? '#be185d' : type === 'collection' ? '#a34a06' : '#6d28d9'

export function seasonLabel(it: SearchItem): string {
  return it.seasonName || (it.seasonNumber ? `第 ${it.seasonNumber} 季` : '')
}

export function episodeLabel(it: SearchItem): string {
  const parts = [it.episodeNumber ? `第 ${it.episodeNumber} 集` : '', it.episodeName ?? ''].filter(Boolean)
  return [...new Set(parts)].join(' · ')
}

// An entry's name: a season's and an episode's title is the show's, so their own label follows.
export function itemTitle(it: SearchItem): string {
  const title = it.title || '未命名'
  if (it.type === 'season') return [title, seasonLabel(it)].filter(Boolean).join(' ')
  if (it.type === 'episode') return [title, episodeLabel(it)].filter(Boolean).join(' ')
  return title
}

// The vote with one decimal (the server sends the single-precision value widened); none for 0.
export const formatVote = (v: number | undefined): string => (v ? v.toFixed(1) : '')

export function detailLink(it: SearchItem): RouteLocationRaw | undefined {
  return it.id ? { name: 'search-detail', params: { id: it.id } } : undefined
}

// A subtitle's label: its name, else the last element of its link, decoded.
export function subtitleLabel(s: { name?: string; url?: string }): string {
  if (s.name) return s.name
  const last = (s.url ?? '').split('/').pop() ?? ''
  try {
    return decodeURIComponent(last) || '字幕'
  } catch {
    return last || '字幕'
  }
}
