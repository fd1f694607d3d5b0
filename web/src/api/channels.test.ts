import { describe, expect, it } from 'vitest'
import { readChannelAnswer } from './channels'

describe('readChannelAnswer', () => {
  it('reads the channel file as it is', () => {
    expect(readChannelAnswer(200, '[]')).toEqual({ imported: true, channels: [] })
    expect(readChannelAnswer(200, '[{"name":"\\u003cb\\u003e","url":"http://s/a?x=1\\u0026y=2"},null,3,{}]')).toEqual({
      imported: true,
      channels: [{ name: '<b>', url: 'http://s/a?x=1&y=2' }, {}],
    })
  })

  it('tells a source never imported', () => {
    expect(readChannelAnswer(404, '404 page not found\n')).toEqual({ imported: false })
  })

  it('throws the refusals of the envelope', () => {
    expect(() => readChannelAnswer(200, '{"code":-1,"msg":"请先登录"}')).toThrow(expect.objectContaining({ kind: 'auth' }))
    expect(() => readChannelAnswer(200, '{"code":-1,"msg":"strconv.ParseInt: parsing \\"x\\": invalid syntax"}')).toThrow(
      expect.objectContaining({ kind: 'api' }),
    )
    expect(() => readChannelAnswer(200, '{"success":true}')).toThrow(expect.objectContaining({ kind: 'format' }))
    expect(() => readChannelAnswer(200, '<html>')).toThrow(expect.objectContaining({ kind: 'format' }))
    expect(() => readChannelAnswer(500, '')).toThrow(expect.objectContaining({ kind: 'http', status: 500 }))
  })
})
