import { describe, expect, it } from 'vitest'
import { isPlayUrl, linkWithToken } from './links'

describe('playable links', () => {
  const origin = 'http://192.168.1.5:8990'
  // The server's URLs are already encoded: they must come out unchanged.
  const cases: Array<[string, string, string, string]> = [
    ['plain file', '/mediaserver/3/Movie.mkv', 'abc', `${origin}/mediaserver/3/Movie.mkv?token=abc`],
    ['encoded blank kept', '/mediaserver/3/Season%201/S01E01.mkv', 't', `${origin}/mediaserver/3/Season%201/S01E01.mkv?token=t`],
    ['encoded percent kept', '/mediaserver/3/100%25.mp4', 't', `${origin}/mediaserver/3/100%25.mp4?token=t`],
    ['non-ASCII kept', '/mediaserver/7/%E4%B8%93%E8%BE%91/01.mp3', 't', `${origin}/mediaserver/7/%E4%B8%93%E8%BE%91/01.mp3?token=t`],
    ['token escaped', '/mediaserver/3/a.mkv', 'a.b+c/=', `${origin}/mediaserver/3/a.mkv?token=a.b%2Bc%2F%3D`],
  ]
  it.each(cases)('%s', (_, url, token, want) => {
    expect(linkWithToken(origin, url, token)).toBe(want)
  })

  it('offers only the file route', () => {
    const table: Array<[string | undefined, boolean]> = [
      ['/mediaserver/3/a.mkv', true],
      ['/mediaserver', false], // a stored empty path
      ['/x', false], // a stored "/../x"
      ['/mediaserverx/3', false],
      ['https://elsewhere.example/mediaserver/3', false],
      ['', false],
      [undefined, false],
    ]
    for (const [url, want] of table) expect(isPlayUrl(url), String(url)).toBe(want)
  })
})
