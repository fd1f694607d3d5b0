import { describe, expect, it } from 'vitest'
import {
  afterPoll,
  elapsed,
  FAST_POLL_MS,
  IDLE,
  IDLE_POLL_MS,
  phaseText,
  plannedCreate,
  plannedUpdate,
  pollDelay,
  started,
  userNames,
  type IndexState,
} from './medias'

describe('the users of a library', () => {
  const users = [
    { id: 1, name: 'admin', displayName: '管理员' },
    { id: 2, name: 'reader' },
  ]
  it.each([
    [[1, 2], users, ['管理员', 'reader']],
    [[2, 2, 9], users, ['reader', '#9']],
    [[1], undefined, ['#1']],
    [null, users, []],
  ] as const)('%j', (ids, list, shown) => {
    expect(userNames(ids as number[] | null, list as typeof users | undefined)).toEqual(shown)
  })
})

describe('the forms', () => {
  it('needs a name, a type and a folder, trimmed, users once each', () => {
    expect(plannedCreate({ name: ' F ', type: 'movie', path: ' media/films ', userids: [2, 2, 1] })).toEqual({
      ok: true,
      change: { name: 'F', type: 'movie', path: 'media/films', userids: [2, 1] },
    })
    const bad = plannedCreate({ name: '\u3000', type: null, path: '', userids: [] })
    expect(bad.ok).toBe(false)
    if (!bad.ok) expect(Object.keys(bad.errors).sort()).toEqual(['name', 'path', 'type'])
  })
  it('always sends the whole user list on edit, and needs a name', () => {
    expect(plannedUpdate({ name: 'X ', type: 'tv', path: '/t', userids: [] })).toEqual({
      ok: true,
      change: { name: 'X', userids: [] },
    })
    expect(plannedUpdate({ name: ' ', type: 'tv', path: '/t', userids: [1] }).ok).toBe(false)
  })
})

describe('what the page says of index runs', () => {
  const run = (from: IndexState, polls: boolean[]) => polls.reduce((s, r, i) => afterPoll(s, r, 1000 * (i + 1)), from)

  it.each([
    ['idle stays idle', IDLE, [false, false], 'idle', false],
    ['a timed run shows up', IDLE, [true], 'running', false],
    ['started, seen, gone', started(0, false), [false, true, true, false], 'finished', false],
    ['started and never seen', started(0, false), [false, false, false], 'finished', true],
    ['still waiting', started(0, false), [false, false], 'starting', false],
    ['started with the flag at once', started(0, true), [false], 'finished', false],
  ] as const)('%s', (_, from, polls, phase, unsure) => {
    const s = run(from, [...polls])
    expect(s.phase).toBe(phase)
    expect(s.unsure).toBe(unsure)
  })

  it('counts from when the page first saw the run', () => {
    const s = run(IDLE, [false, true, true, true])
    expect(s.since).toBe(2000)
    expect(phaseText(s, 2000 + 65_000)).toBe('索引任务进行中，已进行 1 分 05 秒')
  })

  it('polls often while a run starts or goes on, and only while seen otherwise', () => {
    expect(pollDelay(started(0, false), false)).toBe(FAST_POLL_MS)
    expect(pollDelay(run(IDLE, [true]), true)).toBe(FAST_POLL_MS)
    expect(pollDelay(IDLE, true)).toBe(IDLE_POLL_MS)
    expect(pollDelay(IDLE, false)).toBeNull()
  })

  it.each([
    [0, '0 秒'],
    [59_999, '59 秒'],
    [3_600_000 + 61_000, '1 小时 01 分 01 秒'],
  ])('%d ms reads %s', (ms, text) => expect(elapsed(ms)).toBe(text))
})
