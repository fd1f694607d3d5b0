import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import type { SearchItem } from '../api/types'
import { makeRouter } from '../router'
import {
  byNumber,
  coverSrc,
  episodeLabel,
  formatVote,
  itemTitle,
  listLocation,
  listQuery,
  readListState,
  relatedBody,
  searchBody,
  splitGenreStr,
  subtitleLabel,
  withoutCurrent,
  type ListState,
} from './search'

const item = (p: Partial<SearchItem>): SearchItem => ({ genres: null, tags: null, ...p })
const state = (p: Partial<ListState> = {}): ListState => ({
  type: '',
  genres: [],
  date: '',
  sort: '',
  keyword: '',
  page: 1,
  size: 24,
  ...p,
})

describe('the search body', () => {
  it('sends only what is chosen, the page always', () => {
    const table: Array<[Partial<ListState>, Record<string, unknown>]> = [
      [{}, { limit: 24, offset: 0 }],
      [{ page: 3 }, { limit: 24, offset: 48 }],
      [{ type: 'movie' }, { limit: 24, offset: 0, type: 'movie' }],
      // "Movie" goes as written: the server answers "not found type".
      [{ type: 'Movie' }, { limit: 24, offset: 0, type: 'Movie' }],
      [{ genres: ['Drama', ' Crime'] }, { limit: 24, offset: 0, genres: ['Drama', ' Crime'] }],
      // The year is text, padded: the server reads four digits.
      [{ date: '2019' }, { limit: 24, offset: 0, date: '2019' }],
      [{ date: '1' }, { limit: 24, offset: 0, date: '0001' }],
      [{ language: 'en' }, { limit: 24, offset: 0, language: 'en' }],
      [{ sort: 'name' }, { limit: 24, offset: 0, sort: 'name' }],
      [{ keyword: '  a 50%  ' }, { limit: 24, offset: 0, keyword: 'a 50%' }],
      [{ keyword: ' \u3000 ' }, { limit: 24, offset: 0 }],
    ]
    for (const [s, want] of table) expect(searchBody(state(s)), JSON.stringify(s)).toEqual(want)
    expect(typeof searchBody(state({ date: '1999' })).date).toBe('string')
  })

  it('asks for related entries by type and genres, never by title', () => {
    expect(relatedBody(item({ type: 'movie', title: 'Alpha', genreStr: 'Drama, Crime,' }))).toEqual({
      type: 'movie',
      genres: ['Drama', ' Crime'],
      limit: 10,
    })
    expect(relatedBody(item({ type: 'tv', genreStr: 'Drama' }))).toEqual({ type: 'tv', genres: ['Drama'], limit: 10 })
    for (const it of [item({ type: 'movie' }), item({ type: 'season', genreStr: 'Drama' }), item({ type: 'collection' })]) {
      expect(relatedBody(it), JSON.stringify(it)).toBeNull()
    }
    expect(relatedBody(undefined)).toBeNull()
  })

  it('splits stored genre texts without trimming', () => {
    expect(splitGenreStr('Drama,Crime')).toEqual(['Drama', 'Crime'])
    expect(splitGenreStr('Drama, Crime,')).toEqual(['Drama', ' Crime'])
    expect(splitGenreStr('')).toEqual([])
    expect(splitGenreStr(undefined)).toEqual([])
  })
})

describe('the list state in the page address', () => {
  const router = makeRouter(createMemoryHistory())

  it('reads what the router gives, one genre as a text and several as a list', () => {
    const table: Array<[string, Partial<ListState>]> = [
      ['/search/list', {}],
      ['/search/list/', {}],
      ['/search/list/tv?genres=Drama', { type: 'tv', genres: ['Drama'] }],
      ['/search/list?genres=Drama&genres=%20Crime', { genres: ['Drama', ' Crime'] }],
      ['/search/list?keyword=a+b%2Bc', { keyword: 'a b+c' }],
      ['/search/list?page=3&date=2019&language=en&sort=name', { page: 3, date: '2019', language: 'en', sort: 'name' }],
      ['/search/list?page=0', {}],
      ['/search/list?page=-2', {}],
      ['/search/list?page=2.5', {}],
      ['/search/list?page=x', {}],
      ['/search/list?page=99999999999999999999', { page: 1_000_000 }],
      ['/search/list?language=', {}],
      ['/search/list/Movie', { type: 'Movie' }],
    ]
    for (const [path, want] of table) {
      const r = router.resolve(path)
      expect(readListState(r.params.type, r.query), path).toEqual(state(want))
    }
  })

  it('writes a state back so it reads the same', () => {
    const states = [
      state(),
      state({ type: 'movie', genres: ['Drama', ' Crime'], date: '2019', language: 'en', sort: 'name', page: 2 }),
      state({ keyword: 'a+b c&d=%', genres: ['Sci+Fi'] }),
      state({ genres: ['单一'] }),
    ]
    for (const s of states) {
      const r = router.resolve(listLocation(s))
      expect(readListState(r.params.type, r.query)).toEqual(s)
    }
    expect(listQuery(state({ keyword: '   ' }))).toEqual({})
    expect(router.resolve(listLocation(state({ type: 'tv' }))).fullPath).toBe('/search/list/tv')
  })
})

describe('related lists and names', () => {
  it('orders seasons and episodes by number, ties by path, and drops the entry shown', () => {
    const eps = [
      item({ id: 'a', episodeNumber: 2, path: '/s/2.mkv' }),
      item({ id: 'b', episodeNumber: 1, path: '/s/b.mkv' }),
      item({ id: 'c', path: '/s/c.mkv' }),
      item({ id: 'd', episodeNumber: 1, path: '/s/a.mkv' }),
    ]
    expect([...eps].sort(byNumber('episodeNumber')).map((e) => e.id)).toEqual(['c', 'd', 'b', 'a'])
    const seasons = [item({ id: 's2', seasonNumber: 2 }), item({ id: 's1', seasonNumber: 1 })]
    expect(withoutCurrent(seasons, 's1').map((s) => s.id)).toEqual(['s2'])
    expect(withoutCurrent(null, 's1')).toEqual([])
  })

  it('names seasons and episodes after their show', () => {
    expect(itemTitle(item({ type: 'season', title: 'Zulu', seasonNumber: 2 }))).toBe('Zulu 第 2 季')
    expect(itemTitle(item({ type: 'season', title: 'Zulu', seasonName: '特别篇' }))).toBe('Zulu 特别篇')
    expect(itemTitle(item({ type: 'episode', title: 'Zulu', episodeNumber: 3, episodeName: '重逢' }))).toBe(
      'Zulu 第 3 集 · 重逢',
    )
    expect(episodeLabel(item({ episodeName: '重逢' }))).toBe('重逢')
    expect(itemTitle(item({ type: 'movie' }))).toBe('未命名')
  })

  it('shows the vote with one decimal', () => {
    expect(formatVote(7.300000190734863)).toBe('7.3')
    expect(formatVote(10)).toBe('10.0')
    expect(formatVote(undefined)).toBe('')
    expect(formatVote(0)).toBe('')
  })

  it('encodes cover names once', () => {
    expect(coverSrc('abc.jpg')).toBe('/coverserver/abc.jpg')
    expect(coverSrc('a b/#%.jpg')).toBe('/coverserver/a%20b%2F%23%25.jpg')
    expect(coverSrc(undefined)).toBeUndefined()
    expect(coverSrc('')).toBeUndefined()
  })

  it('labels subtitles by name, else by the end of their link', () => {
    expect(subtitleLabel({ name: 'Film.en', url: '/mediaserver/1/Film.en.srt' })).toBe('Film.en')
    expect(subtitleLabel({ url: '/mediaserver/1/F/.srt' })).toBe('.srt')
    expect(subtitleLabel({ url: '/mediaserver/1/F/%E4%B8%AD.srt' })).toBe('中.srt')
    expect(subtitleLabel({ url: '/mediaserver/1/F/%E4.srt' })).toBe('%E4.srt')
    expect(subtitleLabel({})).toBe('字幕')
  })
})
