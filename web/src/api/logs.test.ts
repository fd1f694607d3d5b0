import { describe, expect, it } from 'vitest'
import { parseLogLine, parseLogTail } from './logs'

describe('parseLogTail', () => {
  const a = '{"time":"2024-01-05T13:27:00.123456789+08:00","level":"INFO","msg":"创建媒体库: 3"}'
  const b = '{"time":"2024-01-05T14:00:00+08:00","level":"ERROR","msg":"自动索引媒体库","!BADKEY":"boom"}'

  it('drops the cut first line of a tail and puts the newest first', () => {
    const lines = parseLogTail({ text: `e":"x"}\n${a}\n${b}\n`, partial: true })
    expect(lines.map((l) => l.msg)).toEqual(['自动索引媒体库', '创建媒体库: 3'])
    expect(lines[0]).toEqual({
      time: '2024-01-05 14:00:00',
      level: 'ERROR',
      msg: '自动索引媒体库',
      attrs: [['!BADKEY', 'boom']],
    })
  })

  it('keeps the first line of a whole file', () => {
    expect(parseLogTail({ text: `${a}\n${b}`, partial: false })).toHaveLength(2)
  })

  it('stops at the limit, keeping the newest', () => {
    const text = Array.from({ length: 10 }, (_, i) => `{"msg":"m${i}"}`).join('\n')
    expect(parseLogTail({ text, partial: false }, 3).map((l) => l.msg)).toEqual(['m9', 'm8', 'm7'])
  })

  it('shows a line that is not JSON as it is', () => {
    expect(parseLogLine('plain text')).toEqual({ time: '', level: '', msg: 'plain text', attrs: [] })
    expect(parseLogLine('[1,2]').msg).toBe('[1,2]')
  })

  it('writes attribute values that are not texts as JSON', () => {
    expect(parseLogLine('{"msg":"m","n":3,"o":{"a":true}}').attrs).toEqual([
      ['n', '3'],
      ['o', '{"a":true}'],
    ])
  })
})
