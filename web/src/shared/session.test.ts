import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setSignedOutHandler } from '../api/client'
import { sessionLostAfterMediaError } from './session'

// A media element's failure alone cannot tell a lost session from a missing file; the
// file's own route can, by its status.
describe('sessionLostAfterMediaError', () => {
  const fetchMock = vi.fn()
  const handler = vi.fn()
  beforeEach(() => {
    vi.stubGlobal('fetch', fetchMock)
    setSignedOutHandler(handler)
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    setSignedOutHandler(null)
    fetchMock.mockReset()
    handler.mockReset()
  })
  const answer = (status: number, body: string) => new Response(body, { status })
  const url = '/mediaserver/3/Alien/Clip%201.mp4'

  const cases: Array<[string, () => Promise<Response>, boolean]> = [
    ['the session is gone: 401', async () => answer(401, '{"code":-1,"msg":"请先登录"}'), true],
    ['the file is there: the element failed on its content', async () => answer(206, 'x'), false],
    ['the file is missing', async () => answer(404, '404 page not found\n'), false],
    ['another refusal is no lost session', async () => answer(200, '{"code":-1,"msg":"not found"}'), false],
    ['no answer at all', async () => Promise.reject(new TypeError('Failed to fetch')), false],
  ]
  it.each(cases)('%s', async (_, reply, lost) => {
    fetchMock.mockImplementation(reply)
    expect(await sessionLostAfterMediaError(url)).toBe(lost)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    const [asked, init] = fetchMock.mock.calls[0] as [string, RequestInit]
    expect(asked).toBe(url)
    expect(new Headers(init.headers).get('Range')).toBe('bytes=0-0')
    expect(handler).toHaveBeenCalledTimes(lost ? 1 : 0)
  })
})
