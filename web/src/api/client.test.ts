import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiError, forgetFileSizes, getRange, getTail, post, readEnvelope, request, setSignedOutHandler } from './client'

describe('readEnvelope', () => {
  const ok: Array<[string, string, unknown]> = [
    ['success without data', '{"success":true}', undefined],
    ['data null', '{"success":true,"data":null}', null],
    ['data zero', '{"success":true,"data":0}', 0],
    ['data false', '{"success":true,"data":false}', false],
    ['data empty list', '{"success":true,"data":[]}', []],
    ['data object', '{"success":true,"data":{"user":{"id":1}}}', { user: { id: 1 } }],
    ['escaped markup', '{"success":true,"data":"\\u003cb\\u003e\\u0026"}', '<b>&'],
  ]
  it.each(ok)('%s', (_, text, want) => {
    expect(readEnvelope(200, text)).toEqual(want)
  })

  const failures: Array<[string, number, string, string, string]> = [
    ['api refusal', 200, '{"code":-1,"msg":"账号或密码错误"}', 'api', '账号或密码错误'],
    ['lost session', 200, '{"code":-1,"msg":"请先登录"}', 'auth', '请先登录'],
    ['refusal without text', 200, '{"code":-1}', 'api', '操作失败（服务器未给出原因）'],
    ['success not true', 200, '{"success":"true","data":1}', 'api', '操作失败（服务器未给出原因）'],
    ['no route', 404, '404 page not found', 'http', '请求失败（HTTP 404）'],
    ['handler crash', 500, '', 'http', '请求失败（HTTP 500）'],
    ['not json', 200, '<html>', 'format', '服务器返回了无法识别的内容'],
    ['empty body', 200, '', 'format', '服务器返回了无法识别的内容'],
    ['json list', 200, '[1]', 'format', '服务器返回了无法识别的内容'],
    ['json null', 200, 'null', 'format', '服务器返回了无法识别的内容'],
  ]
  it.each(failures)('%s', (_, status, text, kind, msg) => {
    try {
      readEnvelope(status, text)
      expect.unreachable()
    } catch (e) {
      expect(e).toBeInstanceOf(ApiError)
      expect((e as ApiError).kind).toBe(kind)
      expect((e as ApiError).message).toBe(msg)
    }
  })
})

describe('request', () => {
  const fetchMock = vi.fn()
  beforeEach(() => {
    vi.stubGlobal('fetch', fetchMock)
    fetchMock.mockReset()
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    setSignedOutHandler(null)
  })

  const answer = (status: number, body: string, headers: Record<string, string> = {}) =>
    new Response(body, { status, headers })

  it('always sends a JSON body with a POST, since every POST handler decodes one', async () => {
    fetchMock.mockImplementation(async () => answer(200, '{"success":true}'))
    await post('/api/user/outlogin')
    await post('/api/users/create', { name: 'a' })
    const [[url1, init1], [, init2]] = fetchMock.mock.calls
    expect(url1).toBe('/api/user/outlogin')
    expect(init1.method).toBe('POST')
    expect(init1.body).toBe('{}')
    expect(init1.headers['Content-Type']).toBe('application/json')
    expect(init1.credentials).toBe('same-origin')
    expect(init2.body).toBe('{"name":"a"}')
  })

  it('sends no body with GET and DELETE', async () => {
    fetchMock.mockImplementation(async () => answer(200, '{"success":true}'))
    await request('GET', '/api/user')
    await request('DELETE', '/api/users/3')
    for (const [, init] of fetchMock.mock.calls) {
      expect(init.body).toBeUndefined()
      expect(init.headers['Content-Type']).toBeUndefined()
    }
  })

  it('reports a lost session to the handler unless the caller handles it', async () => {
    const handler = vi.fn()
    setSignedOutHandler(handler)
    fetchMock.mockImplementation(async () => answer(200, '{"code":-1,"msg":"请先登录"}'))
    await expect(request('GET', '/api/users')).rejects.toMatchObject({ kind: 'auth' })
    expect(handler).toHaveBeenCalledTimes(1)
    await expect(request('GET', '/api/user', undefined, { signedOutHandler: false })).rejects.toMatchObject({
      kind: 'auth',
    })
    expect(handler).toHaveBeenCalledTimes(1)
  })

  it('does not treat other refusals as a lost session', async () => {
    const handler = vi.fn()
    setSignedOutHandler(handler)
    fetchMock.mockResolvedValue(answer(200, '{"code":-1,"msg":"没有权限"}'))
    await expect(request('GET', '/api/users')).rejects.toMatchObject({ kind: 'api', message: '没有权限' })
    expect(handler).not.toHaveBeenCalled()
  })

  it('turns a failed connection into a readable error', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))
    await expect(request('GET', '/api/user')).rejects.toMatchObject({
      kind: 'network',
      message: '无法连接服务器，请检查网络',
    })
  })

  describe('getRange', () => {
    type Want = { text: string; start: number; partial: boolean; size?: number; missing: boolean }
    const cases: Array<[string, Response, Want]> = [
      [
        'a tail from inside the file',
        answer(206, 'cut\n{"msg":"a"}\n', { 'Content-Range': 'bytes 100-112/113', 'Content-Type': 'text/plain' }),
        { text: 'cut\n{"msg":"a"}\n', start: 100, partial: true, size: 113, missing: false },
      ],
      [
        'a range that covers the whole file',
        answer(206, '{"msg":"a"}\n', { 'Content-Range': 'bytes 0-11/12', 'Content-Type': 'text/plain' }),
        { text: '{"msg":"a"}\n', start: 0, partial: false, size: 12, missing: false },
      ],
      ['a file smaller than the range', answer(200, 'x\n'), { text: 'x\n', start: 0, partial: false, size: 2, missing: false }],
      ['no log file kept', answer(404, '404 page not found'), { text: '', start: 0, partial: false, missing: true }],
      [
        'an empty log file',
        answer(416, 'invalid range: failed to overlap', { 'Content-Range': 'bytes */0' }),
        { text: '', start: 0, partial: false, size: 0, missing: false },
      ],
    ]
    it.each(cases)('%s', async (_, res, want) => {
      fetchMock.mockResolvedValue(res)
      const { bytes, ...got } = await getRange('/api/system/events', 'bytes=-1024')
      expect(got).toEqual(want)
      expect(new TextDecoder().decode(bytes)).toBe(want.text)
      const init = fetchMock.mock.calls[0][1]
      expect(init.headers.Range).toBe('bytes=-1024')
      // A cached answer would never show the lines written since.
      expect(init.cache).toBe('no-store')
    })

  })

  describe('getTail', () => {
    beforeEach(forgetFileSizes)
    const enc = (t: string) => new TextEncoder().encode(t)
    // A log file on the "server", answered as the file route answers: the whole file
    // without a Range header, a satisfiable range with 206, any range of an empty file
    // with 416.
    function serve(file: { text: string }) {
      const statuses: number[] = []
      fetchMock.mockImplementation(async (_url: string, init: RequestInit) => {
        const all = enc(file.text)
        const range = (init.headers as Record<string, string> | undefined)?.Range
        let res: Response
        if (range === undefined) {
          res = new Response(all, { status: 200, headers: { 'Content-Length': String(all.length), 'Content-Type': 'text/plain' } })
        } else {
          const n = Number(/^bytes=-(\d+)$/.exec(range)?.[1])
          if (all.length === 0) {
            res = new Response('invalid range: failed to overlap', { status: 416, headers: { 'Content-Range': 'bytes */0' } })
          } else {
            const from = Math.max(0, all.length - n)
            res = new Response(all.slice(from), {
              status: 206,
              headers: { 'Content-Range': `bytes ${from}-${all.length - 1}/${all.length}`, 'Content-Type': 'text/plain' },
            })
          }
        }
        statuses.push(res.status)
        return res
      })
      return statuses
    }

    // [case, the file at each read, the tail read each time]
    const reads: Array<[string, string[], Array<{ text: string; start: number }>]> = [
      ['an empty file, read again and again', ['', ''], [{ text: '', start: 0 }, { text: '', start: 0 }]],
      ['a file smaller than the tail', ['abc\n'], [{ text: 'abc\n', start: 0 }]],
      ['a file longer than the tail', ['0123456789\n'], [{ text: '56789\n', start: 5 }]],
      [
        'a file that fills up between reads',
        ['', 'ab\n', 'ab\ncdefgh\n'],
        [{ text: '', start: 0 }, { text: 'ab\n', start: 0 }, { text: 'defgh\n', start: 4 }],
      ],
    ]
    it.each(reads)('%s: its tail, and never a failed request', async (_, texts, want) => {
      const file = { text: '' }
      const statuses = serve(file)
      for (const [i, text] of texts.entries()) {
        file.text = text
        const tail = await getTail('/api/system/events', 6)
        expect({ text: tail.text, start: tail.start }).toEqual(want[i])
        expect(tail.size).toBe(enc(text).length)
        expect(tail.missing).toBe(false)
      }
      expect(statuses.filter((st) => st >= 400)).toEqual([])
    })

    it('tells a missing file', async () => {
      fetchMock.mockResolvedValue(answer(404, '404 page not found'))
      expect(await getTail('/api/system/logs', 10)).toMatchObject({ text: '', missing: true })
    })

    it('reads a guard refusal as an envelope', async () => {
      const handler = vi.fn()
      setSignedOutHandler(handler)
      fetchMock.mockResolvedValue(
        answer(200, '{"code":-1,"msg":"请先登录"}', { 'Content-Type': 'application/json; charset=utf-8' }),
      )
      await expect(getTail('/api/system/events', 10)).rejects.toMatchObject({ kind: 'auth' })
      expect(handler).toHaveBeenCalledTimes(1)
    })

    it('fails on other statuses', async () => {
      fetchMock.mockResolvedValue(answer(500, ''))
      await expect(getTail('/api/system/events', 10)).rejects.toMatchObject({ kind: 'http', status: 500 })
    })
  })
})
