import { describe, expect, it } from 'vitest'
import { alignedStart, isBuffered, playsDirectly, transcodeBody, transcodeCodecs } from './transcode'

describe('alignedStart', () => {
  it.each([
    [0, 0],
    [2.9, 0],
    [3, 3],
    [20, 18],
    [100, 99],
    [-5, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('%s -> %s', (t, want) => {
    expect(alignedStart(t)).toBe(want)
  })
})

describe('transcodeBody', () => {
  it.each([
    ['H.264 and AAC are copied', { videoFormat: 'h264', audioFormat: 'aac' }, 0, { mediapath: '/1/a.mkv' }],
    ['MPEG-4 and MP3 are encoded by the server anyway', { videoFormat: 'mpeg4', audioFormat: 'mp3' }, 0, { mediapath: '/1/a.mkv' }],
    ['a copied HEVC would not play', { videoFormat: 'hevc', audioFormat: 'aac' }, 0, { mediapath: '/1/a.mkv', vcodec: 'libx264' }],
    [
      'VP9 and Vorbis in WebM do not fit MPEG-TS',
      { videoFormat: 'vp9', audioFormat: 'vorbis' },
      0,
      { mediapath: '/1/a.mkv', vcodec: 'libx264' },
    ],
    ['copied WAV-type audio', { videoFormat: 'h264', audioFormat: 'pcm_s16le_wav' }, 0, { mediapath: '/1/a.mkv', acodec: 'aac' }],
    ['a start where it was asked for: the server places it on its segments', undefined, 20.5, { mediapath: '/1/a.mkv', startTimeTicks: 20.5 }],
    ['no probe', undefined, 0, { mediapath: '/1/a.mkv' }],
  ])('%s', (_what, info, t, want) => {
    expect(transcodeBody('/1/a.mkv', info, t)).toEqual(want)
  })
})

describe('playsDirectly', () => {
  it.each([
    ['/1/a.mp4', { videoFormat: 'h264', audioFormat: 'aac' }, true],
    ['/1/a.webm', { videoFormat: 'vp9', audioFormat: 'opus' }, true],
    ['/1/silent.mp4', { videoFormat: 'h264', audioFormat: '' }, true],
    ['/1/a.mkv', { videoFormat: 'h264', audioFormat: 'aac' }, false],
    ['/1/a.mp4', { videoFormat: 'hevc', audioFormat: 'aac' }, false],
    ['/1/a.mp4', { videoFormat: 'h264', audioFormat: 'ac3' }, false],
    ['/1/a.mp4', undefined, false],
  ])('%s %j', (path, info, want) => {
    expect(playsDirectly(path, info)).toBe(want)
  })
})

describe('isBuffered', () => {
  const ranges = (...r: Array<[number, number]>) => ({ length: r.length, start: (i: number) => r[i]![0], end: (i: number) => r[i]![1] })
  it.each([
    [5, true],
    [0, false],
    [10, false],
    [21, true],
    [30, false],
  ])('%s', (t, want) => {
    expect(isBuffered(ranges([1.4, 10], [18, 24]), t)).toBe(want)
  })
})

describe('what the browser decodes', () => {
  const only = (...codecs: string[]) => (v: string | undefined) => codecs.includes(v ?? '')
  it.each([
    ['HEVC where the browser decodes none', { videoFormat: 'hevc', audioFormat: 'aac' }, only('h264'), false, { vcodec: 'libx264' }],
    ['AV1 where the browser decodes none', { videoFormat: 'av1', audioFormat: 'aac' }, only('h264'), false, { vcodec: 'libx264' }],
    ['H.264 it decodes is copied', { videoFormat: 'h264', audioFormat: 'aac' }, only('h264'), false, {}],
    ['a picture the browser showed none of', { videoFormat: 'h264', audioFormat: 'aac' }, only('h264'), true, { vcodec: 'libx264' }],
  ])('%s', (_what, info, decodes, encode, want) => {
    expect(transcodeCodecs(info, encode, decodes)).toEqual(want)
  })

  it.each([
    ['/1/a.mp4', 'h264', only('h264'), true],
    ['/1/a.webm', 'vp9', only('h264'), false],
    ['/1/a.mp4', 'av1', only('h264', 'av1'), true],
    ['/1/a.mp4', 'av1', only('h264'), false],
  ])('direct play of %s (%s)', (path, videoFormat, decodes, want) => {
    expect(playsDirectly(path, { videoFormat, audioFormat: 'aac' }, decodes)).toBe(want)
  })
})
