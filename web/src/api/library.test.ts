// The bodies and routes of the library calls: the server tells a missing `path` from an
// empty one, and the folder list's route ends with a slash.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { addToMusicPlayList, listServerFolder, mangaPages, openMovieFolder, openMusicFolder } from './index'

describe('library calls', () => {
  const fetchMock = vi.fn()
  beforeEach(() => {
    vi.stubGlobal('fetch', fetchMock)
    fetchMock.mockResolvedValue(new Response('{"success":true,"data":null}', { status: 200 }))
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    fetchMock.mockReset()
  })
  const sent = () => {
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit]
    return { url, method: init.method, body: init.body === undefined ? undefined : JSON.parse(String(init.body)) }
  }

  it('asks for the whole music library with no path at all', async () => {
    await openMusicFolder('7')
    expect(sent()).toEqual({ url: '/api/music/7', method: 'POST', body: {} })
  })

  it('passes an empty music path on as it is', async () => {
    await openMusicFolder('7', '')
    expect(sent().body).toEqual({ path: '' })
  })

  it('sends the media path as text, never encoded', async () => {
    await openMovieFolder('4', '/4/100% #1')
    expect(sent()).toEqual({ url: '/api/movie/4', method: 'POST', body: { path: '/4/100% #1' } })
  })

  it('escapes an id from the page address', async () => {
    await mangaPages('5/../x?', '/5/a')
    expect(sent().url).toBe('/api/manga/5%2F..%2Fx%3F/image')
  })

  it('adds a track by its media path', async () => {
    await addToMusicPlayList(3, '/7/Album/1.mp3')
    expect(sent()).toEqual({ url: '/api/music-data/add', method: 'POST', body: { listId: 3, path: '/7/Album/1.mp3' } })
  })

  it('lists server folders on the route with the trailing slash', async () => {
    await listServerFolder('/')
    expect(sent()).toEqual({ url: '/api/file/basic/list/', method: 'POST', body: { filter: 'dir', path: '/' } })
  })

  it('keeps a null page list apart from an empty one', async () => {
    expect(await mangaPages('5', '/5/nope')).toBeNull()
    fetchMock.mockResolvedValue(new Response('{"success":true,"data":[]}', { status: 200 }))
    expect(await mangaPages('5', '/5/empty')).toEqual([])
  })
})
