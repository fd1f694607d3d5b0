import { describe, expect, it } from 'vitest'
import { decodeSubtitle, subtitleFormat, toWebVtt, type SubtitleFormat } from './subtitles'

describe('toWebVtt', () => {
  const cases: Array<[what: string, format: SubtitleFormat, input: string, want: string | null]> = [
    [
      'SRT with a BOM, CRLF, comma times and position hints',
      'srt',
      '\uFEFF1\r\n00:00:01,000 --> 00:00:04,500 X1:10\r\n第一行\r\n<i>第二行</i>\r\n\r\n2\r\n00:01:02,030 --> 00:01:03,000\r\nTwo\r\n',
      'WEBVTT\n\n00:00:01.000 --> 00:00:04.500\n第一行\n<i>第二行</i>\n\n00:01:02.030 --> 00:01:03.000\nTwo\n',
    ],
    [
      'SRT: blocks without a time line or text are skipped; blank lines with spaces separate',
      'srt',
      'junk\n\n1\n00:00:01,000 --> 00:00:02,000\n\n \n2\n00:00:03,000 --> 00:00:04,000\nkept\n',
      'WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nkept\n',
    ],
    [
      'ASS: fields by the Format line, commas in the text, overrides dropped, \\N, time order',
      'ass',
      '[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n\n[Events]\n' +
        'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n' +
        'Dialogue: 0,0:00:05.00,0:00:06.50,Default,,0,0,0,,{\\an8}上面\\N下面, 还有 <b> & 1\n' +
        'Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not shown\n' +
        'Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,first\n',
      'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nfirst\n\n00:00:05.000 --> 00:00:06.500\n上面\n下面, 还有 &lt;b&gt; &amp; 1\n',
    ],
    [
      'SSA with its own field order',
      'ass',
      '[Events]\r\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n' +
        'Dialogue: Marked=0,1:02:03.45,1:02:04.00,*Default,,0000,0000,0000,,Hi\r\n',
      'WEBVTT\n\n01:02:03.450 --> 01:02:04.000\nHi\n',
    ],
    [
      'SBV',
      'sbv',
      '0:00:01.000,0:00:02.500\nline one\nline two\n\n0:00:03.000,0:00:04.000\na < b\n',
      'WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nline one\nline two\n\n00:00:03.000 --> 00:00:04.000\na &lt; b\n',
    ],
    ['WebVTT as it is, with its line breaks made plain', 'vtt', 'WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nx\r\n', 'WEBVTT\n\n00:01.000 --> 00:02.000\nx\n'],
    ['a .vtt that is not WebVTT', 'vtt', '1\n00:00:01,000 --> 00:00:02,000\nx\n', null],
    ['an empty file', 'srt', '', 'WEBVTT\n\n'],
  ]
  it.each(cases)('%s', (_what, format, input, want) => {
    expect(toWebVtt(input, format)).toBe(want)
  })
})

describe('decodeSubtitle', () => {
  it.each([
    ['UTF-8', new TextEncoder().encode('你好 ok'), '你好 ok'],
    // "你好" in GB18030 is not valid UTF-8.
    ['GB18030', new Uint8Array([0xc4, 0xe3, 0xba, 0xc3, 0x20, 0x6f, 0x6b]), '你好 ok'],
    ['ASCII', new TextEncoder().encode('plain'), 'plain'],
  ])('%s', (_what, bytes, want) => {
    expect(decodeSubtitle(bytes)).toBe(want)
  })
})

describe('subtitleFormat', () => {
  it.each([
    ['/transcodes/u/index.srt', 'srt'],
    ['/mediaserver/1/t30%20en.SRT', 'srt'],
    ['a.ass', 'ass'],
    ['a.ssa', 'ass'],
    ['a.sbv', 'sbv'],
    ['a.webvtt', 'vtt'],
    ['a.vtt?x=1', 'vtt'],
    ['a.stl', null],
    ['/mediaserver/1/noext', null],
  ])('%s', (name, want) => {
    expect(subtitleFormat(name)).toBe(want)
  })
})
