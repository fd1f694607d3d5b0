import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { forgetFileSizes } from './client'
import { fetchLogBefore, fetchLogTail, MAX_TAIL, parseLogLine, splitPiece } from './logs'

const enc = (s: string) => new TextEncoder().encode(s)
// The lines of a piece read from `start`, newest first, as the pages show them.
const newestFirst = (text: string, start: number, limit = 200) =>
  splitPiece(enc(text), start > 0).lines.reverse().slice(0, limit)

describe('the lines of a piece', () => {
  const a = '{"time":"2024-01-05T13:27:00.123456789+08:00","level":"INFO","msg":"创建媒体库: 3"}'
  const b = '{"time":"2024-01-05T14:00:00+08:00","level":"ERROR","msg":"自动索引媒体库","!BADKEY":"boom"}'

  it('drops the cut first line of a tail and puts the newest first', () => {
    const lines = newestFirst(`{"msg":"cut"}\n${a}\n${b}\n`, 40)
    expect(lines.map((l) => l.msg)).toEqual(['自动索引媒体库', '创建媒体库: 3'])
    expect(lines[0]).toEqual({
      time: '2024-01-05 14:00:00',
      level: 'ERROR',
      msg: '自动索引媒体库',
      attrs: [['!BADKEY', 'boom']],
    })
  })

  it('keeps the first line of a whole file', () => {
    expect(newestFirst(`${a}\n${b}`, 0)).toHaveLength(2)
  })

  it('stops at the limit, keeping the newest', () => {
    const text = Array.from({ length: 10 }, (_, i) => `{"msg":"m${i}"}`).join('\n')
    expect(newestFirst(text, 0, 3).map((l) => l.msg)).toEqual(['m9', 'm8', 'm7'])
  })

  it('drops what is not a JSON object: a line still being written, text, lists', () => {
    expect(newestFirst(`${a}\n{"time":"2024-01-05T14:`, 0).map((l) => l.msg)).toEqual(['创建媒体库: 3'])
    for (const line of ['plain text', '[1,2]', 'null', '3', '']) expect(parseLogLine(line)).toBeNull()
  })

  it('writes attribute values that are not texts as JSON', () => {
    expect(parseLogLine('{"msg":"m","n":3,"o":{"a":true}}')?.attrs).toEqual([
      ['n', '3'],
      ['o', '{"a":true}'],
    ])
  })
})

describe('splitPiece', () => {
  it('keeps the bytes before the first line feed of a cut piece, even half a character', () => {
    const bytes = enc('库"}\n{"msg":"x"}\n')
    const piece = splitPiece(bytes.subarray(1), true)
    expect(Array.from(piece.head)).toEqual(Array.from(enc('库"}').subarray(1)))
    expect(piece.lines.map((l) => l.msg)).toEqual(['x'])
  })

  it('holds no line when the piece has no line feed', () => {
    expect(splitPiece(enc('{"msg":"long'), true)).toEqual({ head: enc('{"msg":"long'), lines: [] })
  })
})

describe('fetching', () => {
  const fetchMock = vi.fn()
  beforeEach(() => {
    vi.stubGlobal('fetch', fetchMock)
    fetchMock.mockReset()
    forgetFileSizes()
  })
  afterEach(() => vi.unstubAllGlobals())

  // A file on the "server", answering ranges as the file answer does.
  function serve(file: string) {
    const all = enc(file)
    fetchMock.mockImplementation(async (_url: string, init: RequestInit) => {
      const range = (init.headers as Record<string, string> | undefined)?.Range
      // No range: the whole file, as a first read of a file of unknown size asks.
      if (range === undefined) return new Response(all, { status: 200, headers: { 'Content-Length': String(all.length) } })
      let from: number, to: number
      const suffix = /^bytes=-(\d+)$/.exec(range)
      const span = /^bytes=(\d+)-(\d+)$/.exec(range)
      if (suffix) {
        from = Math.max(0, all.length - Number(suffix[1]))
        to = all.length - 1
      } else if (span) {
        from = Number(span[1])
        to = Math.min(Number(span[2]), all.length - 1)
      } else throw new Error(range)
      return new Response(all.slice(from, to + 1), {
        status: 206,
        headers: { 'Content-Range': `bytes ${from}-${to}/${all.length}`, 'Content-Type': 'text/plain; charset=utf-8' },
      })
    })
  }
  const ranges = () =>
    fetchMock.mock.calls.map((c) => (c[1].headers as Record<string, string> | undefined)?.Range).filter((r) => r !== undefined)

  it('doubles the tail until it holds a whole line', async () => {
    const long = `{"msg":"${'x'.repeat(300)}"}`
    serve(`{"msg":"old"}\n${long}\n`)
    const tail = await fetchLogTail('/api/system/logs', 64)
    expect(ranges()).toEqual(['bytes=-64', 'bytes=-128', 'bytes=-256', 'bytes=-512'])
    expect(tail.lines.map((l) => l.msg.length)).toEqual([3, 300])
  })

  it('stops doubling at the limit', async () => {
    serve(`{"msg":"${'x'.repeat(MAX_TAIL + 10)}"}\n`)
    const tail = await fetchLogTail('/api/system/logs', MAX_TAIL / 2)
    expect(ranges()).toEqual([`bytes=-${MAX_TAIL / 2}`, `bytes=-${MAX_TAIL}`])
    expect(tail.lines).toEqual([])
  })

  it('joins the line cut at the seam when reading what came before', async () => {
    const lines = Array.from({ length: 30 }, (_, i) => `{"msg":"第${i}行"}`)
    serve(lines.join('\n') + '\n')
    const tail = await fetchLogTail('/api/system/logs', 100)
    const seen = [...tail.lines]
    let start = tail.start
    let head = tail.head
    while (start > 0) {
      const older = await fetchLogBefore('/api/system/logs', start, head, 70)
      seen.unshift(...older.lines)
      start = older.start
      head = older.head
    }
    expect(seen.map((l) => l.msg)).toEqual(lines.map((_, i) => `第${i}行`))
  })
})
