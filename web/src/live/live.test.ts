import { describe, expect, it } from 'vitest'
import { channelRows, elapsedText, groupChannels, isHttpUrl, liveChange, liveFormError, streamOf, UNGROUPED } from './live'
import type { IptvItem } from '../api/types'

const channels: IptvItem[] = [
  { name: 'CCTV-1', title: '央视' },
  { name: 'Free', url: 'http://s/free.m3u8' },
  { name: 'Local News', title: '地方' },
  { name: 'CCTV-2', title: '央视' },
  { name: 'Other', title: '' },
  { name: 'Named', title: UNGROUPED },
]

describe('groupChannels', () => {
  it('keeps the order in which groups first appear and puts untitled channels together', () => {
    const groups = groupChannels(channels)
    expect(groups.map((g) => [g.title, g.channels.map((c) => c.index)])).toEqual([
      ['央视', [0, 3]],
      [UNGROUPED, [1, 4]],
      ['地方', [2]],
      // a playlist's own group of that name is not merged with the untitled channels
      [UNGROUPED, [5]],
    ])
  })

  it('filters by name without regard to case, keeping each channel its place', () => {
    const groups = groupChannels(channels, '  cctv ')
    expect(groups).toEqual([{ title: '央视', channels: [{ index: 0, channel: channels[0] }, { index: 3, channel: channels[3] }] }])
    expect(groupChannels(channels, 'nothing')).toEqual([])
    expect(groupChannels([])).toEqual([])
  })

  it('flattens into headings and channels with stable keys', () => {
    const rows = channelRows(groupChannels(channels.slice(0, 2)))
    expect(rows.map((r) => (r.kind === 'group' ? `${r.title}:${r.count}` : r.key))).toEqual(['央视:1', 'c0', `${UNGROUPED}:1`, 'c1'])
  })
})

describe('streamOf', () => {
  const table: Array<[string | undefined, string, string]> = [
    ['http://s/live/index.m3u8', 'hls', 'http://s/live/index.m3u8'],
    ['https://s/live/INDEX.M3U8?token=1', 'hls', 'https://s/live/INDEX.M3U8?token=1'],
    ['http://s/live', 'hls', 'http://s/live'],
    ['http://s/a.php?id=1', 'hls', 'http://s/a.php?id=1'],
    ['https://s/x/playlist.m3u8|user-agent=RTP Play/2.0.26 (Linux;Android 11)', 'hls', 'https://s/x/playlist.m3u8'],
    ['http://h:8080/d/video.mp4|User-Agent=Mozilla&Referer=http://r/', 'file', 'http://h:8080/d/video.mp4'],
    ['http://h/clip.WEBM', 'file', 'http://h/clip.WEBM'],
    ['rtmp://h/live/1', 'external', 'rtmp://h/live/1'],
    ['rtsp://h/1', 'external', 'rtsp://h/1'],
    ['udp://@239.0.0.1:1234', 'external', 'udp://@239.0.0.1:1234'],
    ['rtp://239.0.0.1:5000', 'external', 'rtp://239.0.0.1:5000'],
    ['javascript:alert(1)', 'none', 'javascript:alert(1)'],
    ['file:///etc/passwd', 'none', 'file:///etc/passwd'],
    ['stream/chunklist.m3u8', 'none', 'stream/chunklist.m3u8'],
    ['=====sudan=====', 'none', '=====sudan====='],
    ['', 'none', ''],
    [undefined, 'none', ''],
  ]
  it.each(table)('%s is %s', (address, kind, url) => {
    expect(streamOf(address)).toEqual({ kind, url })
  })

  it('tells http(s) addresses apart', () => {
    expect(isHttpUrl('http://l/a.png')).toBe(true)
    expect(isHttpUrl('HTTPS://l/a.png')).toBe(true)
    expect(isHttpUrl('data:image/png;base64,AAAA')).toBe(false)
    expect(isHttpUrl('javascript:alert(1)')).toBe(false)
    expect(isHttpUrl('/local.png')).toBe(false)
    expect(isHttpUrl(undefined)).toBe(false)
  })
})

describe('source forms', () => {
  const source = { id: 3, name: 'News', type: 'm3u', url: '/srv/a.m3u' }

  it('sends only what changed, compared as stored', () => {
    expect(liveChange(source, { name: ' News ', type: 'm3u', url: '/srv/a.m3u ' })).toEqual({})
    expect(liveChange(source, { name: '新闻', type: 'm3u8', url: '/srv/a.m3u' })).toEqual({ name: '新闻', type: 'm3u8' })
    expect(liveChange(source, { name: 'News', type: 'm3u', url: '  ' })).toEqual({ url: '' })
    expect(liveChange({ id: 4, name: 'x', type: 'm3u' }, { name: 'x', type: 'm3u', url: 'http://h/a b' })).toEqual({ url: 'http://h/a b' })
  })

  it('asks for a name', () => {
    expect(liveFormError({ name: ' \u3000 ', type: 'm3u', url: '' })).toBe('请填写名称')
    expect(liveFormError({ name: 'a', type: 'm3u', url: '' })).toBeNull()
  })

  it('words the time an import has taken', () => {
    expect(elapsedText(0)).toBe('0 秒')
    expect(elapsedText(12_900)).toBe('12 秒')
    expect(elapsedText(185_000)).toBe('3 分 05 秒')
  })
})
