import { describe, expect, it } from 'vitest'
import { choicesOf, threadCount } from './encoding'

describe('choicesOf', () => {
  it('offers default first, then the listed items', () => {
    expect(choicesOf(['vaapi', 'cuda'], 'cuda').map((c) => c.value)).toEqual(['default', 'vaapi', 'cuda'])
  })

  it('keeps a stored value that ffmpeg does not list, marked as such', () => {
    const cs = choicesOf(null, 'h264_nvenc')
    expect(cs.map((c) => c.value)).toEqual(['default', 'h264_nvenc'])
    expect(cs[1].label).toContain('未列出')
    expect(choicesOf([], '').map((c) => c.value)).toEqual(['default'])
  })
})

describe('threadCount', () => {
  it.each([
    [2.7, 8, 2],
    [-3, 8, 0],
    [20, 8, 8],
    [null, 8, 0],
    [Number.NaN, 8, 0],
    [5, undefined, 5],
  ])('%s of at most %s is %s', (v, max, want) => {
    expect(threadCount(v as number | null, max)).toBe(want)
  })
})
