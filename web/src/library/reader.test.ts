import { beforeEach, describe, expect, it } from 'vitest'
import { keyStep, lastChapter, readingMode, rememberChapter, setReadingMode, turnPage } from './reader'

describe('paged reading', () => {
  it('turns pages without leaving the chapter', () => {
    const table: Array<[number, number, number, number]> = [
      [0, 4, 1, 1],
      [3, 4, 1, 3],
      [0, 4, -1, 0],
      [2, 4, -1, 1],
      [0, 0, 1, 0],
      [9, 4, 1, 3], // a page past the end (a shorter chapter) comes back in
    ]
    for (const [page, count, step, want] of table) expect(turnPage(page, count, step), `${page}/${count}${step}`).toBe(want)
  })

  it('maps keys to steps', () => {
    expect(['ArrowRight', 'ArrowDown', 'PageDown', ' '].map(keyStep)).toEqual([1, 1, 1, 1])
    expect(['ArrowLeft', 'ArrowUp', 'PageUp'].map(keyStep)).toEqual([-1, -1, -1])
    expect(['Enter', 'a', 'Escape'].map(keyStep)).toEqual([0, 0, 0])
  })
})

describe('what the reader remembers', () => {
  beforeEach(() => localStorage.clear())

  it('keeps the mode, scrolling by default', () => {
    expect(readingMode()).toBe('scroll')
    setReadingMode('paged')
    expect(readingMode()).toBe('paged')
  })

  it('keeps the chapter read last per manga', () => {
    rememberChapter('/5/Alpha/01')
    rememberChapter('/5/Beta/03')
    rememberChapter('/5/Alpha/02')
    expect(lastChapter('/5/Alpha')).toBe('/5/Alpha/02')
    expect(lastChapter('/5/Beta')).toBe('/5/Beta/03')
    expect(lastChapter('/5/Gamma')).toBeNull()
  })
})
