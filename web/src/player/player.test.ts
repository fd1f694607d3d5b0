import { beforeEach, describe, expect, it } from 'vitest'
import { clearPlayer, currentTrack, nextIndex, player, playNext, playPrevious, playQueue, previousIndex, storedVolume, type RepeatMode } from './player'

describe('queue order', () => {
  // [index, length, repeat, pressed by the visitor, next]
  const next: Array<[number, number, RepeatMode, boolean, number]> = [
    [0, 3, 'off', false, 1],
    [2, 3, 'off', false, -1], // the last track ended: playing stops
    [2, 3, 'off', true, 0], // "next" on the last track starts over
    [2, 3, 'all', false, 0],
    [1, 3, 'one', false, 1], // the same track again
    [1, 3, 'one', true, 2], // "next" still moves on
    [0, 1, 'off', false, -1],
    [0, 0, 'all', true, -1],
  ]
  it.each(next)('after %i of %i (%s, by hand %s) comes %i', (i, n, repeat, byUser, want) => {
    expect(nextIndex(i, n, repeat, byUser)).toBe(want)
  })

  it('goes back, wrapping at the first track', () => {
    expect(previousIndex(2, 3)).toBe(1)
    expect(previousIndex(0, 3)).toBe(2)
    expect(previousIndex(0, 0)).toBe(-1)
  })
})

describe('player state', () => {
  const tracks = ['a', 'b', 'c'].map((k) => ({ key: k, label: k.toUpperCase(), url: `/mediaserver/7/${k}.mp3` }))
  beforeEach(() => {
    clearPlayer()
    player.repeat = 'off'
  })

  it('plays a queue from the chosen track and steps through it', () => {
    playQueue(tracks, 1)
    expect(currentTrack.value?.key).toBe('b')
    expect(player.wantPlay).toBe(true)
    playNext(false)
    expect(currentTrack.value?.key).toBe('c')
    playNext(false)
    expect(player.wantPlay).toBe(false)
    expect(currentTrack.value?.key).toBe('c')
    playPrevious()
    expect(currentTrack.value?.key).toBe('b')
    expect(player.wantPlay).toBe(true)
  })

  it('starts the same track again instead of doing nothing', () => {
    playQueue(tracks, 0)
    const before = player.restart
    playQueue(tracks, 0)
    expect(player.restart).toBe(before + 1)
    player.repeat = 'one'
    playNext(false)
    expect(player.restart).toBe(before + 2)
  })

  it('keeps its own copy of the queue', () => {
    const list = tracks.slice()
    playQueue(list, 0)
    list.pop()
    expect(player.queue).toHaveLength(3)
  })

  it('ignores an index outside the queue', () => {
    playQueue(tracks, 3)
    expect(currentTrack.value).toBeUndefined()
  })
})

describe('the stored volume', () => {
  // [stored text, volume]
  const cases: Array<[string | null, number]> = [
    [null, 0.8], // a new browser
    ['', 0.8],
    [' ', 0.8],
    ['loud', 0.8],
    ['NaN', 0.8],
    ['1.5', 0.8],
    ['-0.1', 0.8],
    ['0', 0], // muted by the visitor on purpose
    ['0.35', 0.35],
    ['1', 1],
  ]
  it.each(cases)('%j gives %d', (text, volume) => expect(storedVolume(text)).toBe(volume))
})
