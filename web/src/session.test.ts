import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setSignedOutHandler } from './api/client'
import { sessionLostAfterMediaError } from './session'

// A media element's failure alone cannot tell a lost session from a missing file.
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
  const answer = (body: unknown) => new Response(JSON.stringify(body), { status: 200 })

  const cases: Array<[string, () => Promise<Response>, boolean]> = [
    ['the session is gone', async () => answer({ code: -1, msg: '请先登录' }), true],
    ['the session holds: the file is what failed', async () => answer({ success: true, data: { user: { id: 2 } } }), false],
    ['another refusal is no lost session', async () => answer({ code: -1, msg: 'not found user' }), false],
    ['no answer at all', async () => Promise.reject(new TypeError('Failed to fetch')), false],
  ]
  it.each(cases)('%s', async (_, reply, lost) => {
    fetchMock.mockImplementation(reply)
    expect(await sessionLostAfterMediaError()).toBe(lost)
    expect(fetchMock.mock.calls[0][0]).toBe('/api/user')
    expect(handler).toHaveBeenCalledTimes(lost ? 1 : 0)
  })
})
