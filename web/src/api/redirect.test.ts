import { describe, expect, it } from 'vitest'
import { safeRedirect } from './redirect'

describe('safeRedirect', () => {
  const cases: Array<[unknown, string]> = [
    ['/users/list', '/users/list'],
    ['/search/5?x=1#top', '/search/5?x=1#top'],
    ['/', '/'],
    [['/tv/local', '/movie/local'], '/tv/local'],
    [undefined, '/'],
    [null, '/'],
    ['', '/'],
    ['users/list', '/'],
    ['//evil.example/x', '/'],
    ['/\\evil.example', '/'],
    ['https://evil.example/', '/'],
    ['javascript:alert(1)', '/'],
    ['/ok\n', '/'],
    ['/login', '/'],
    ['/login?redirect=/x', '/'],
  ]
  it.each(cases)('%j -> %s', (input, want) => {
    expect(safeRedirect(input)).toBe(want)
  })
})
