import { describe, expect, it } from 'vitest'
import { mediaServerUrl } from './links'

describe('mediaServerUrl', () => {
  const origin = 'http://192.168.1.5:8990'
  const cases: Array<[string, string, string, string]> = [
    ['plain file', '/3/Movie.mkv', 'abc', `${origin}/mediaserver/3/Movie.mkv?token=abc`],
    ['sub-folder kept', '/3/Show/Season 1/S01E01.mkv', 't', `${origin}/mediaserver/3/Show/Season%201/S01E01.mkv?token=t`],
    ['query and fragment characters stay in the name', '/3/a?b#c.mp4', 't', `${origin}/mediaserver/3/a%3Fb%23c.mp4?token=t`],
    ['percent and plus', '/3/100%+1.mkv', 't', `${origin}/mediaserver/3/100%25%2B1.mkv?token=t`],
    ['chinese name', '/7/专辑/01 歌.mp3', 't', `${origin}/mediaserver/7/%E4%B8%93%E8%BE%91/01%20%E6%AD%8C.mp3?token=t`],
    ['token escaped', '/3/a.mkv', 'a.b+c/=', `${origin}/mediaserver/3/a.mkv?token=a.b%2Bc%2F%3D`],
    ['missing leading slash', '3/a.mkv', 't', `${origin}/mediaserver/3/a.mkv?token=t`],
  ]
  it.each(cases)('%s', (_, path, token, want) => {
    expect(mediaServerUrl(origin, path, token)).toBe(want)
  })
})
