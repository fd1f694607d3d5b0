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
  type Answer = { running?: boolean; lastError?: string } | undefined
  const run = (from: IndexState, polls: Answer[]) => polls.reduce((s, r, i) => afterPoll(s, r, 1000 * (i + 1)), from)
  const on = { running: true }
  const off = {}

  // [case, from, answers of the polls, phase, text]
  it.each([
    ['idle stays idle', IDLE, [off, undefined], 'idle', '当前没有索引任务'],
    ['a timed run shows up', IDLE, [on], 'running', '索引任务进行中，已进行 0 秒'],
    // The start's answer has no flag: the run is shown going on, and the first poll that
    // finds none ends it, however short the run was.
    ['started, ended before the first poll', started(0), [off], 'finished', '索引任务已完成'],
    ['started, seen, gone', started(0), [on, on, off], 'finished', '索引任务已完成'],
    ['started, still going on', started(0), [on], 'running', '索引任务进行中，已进行 1 秒'],
    ['a run that could not do its work', started(0), [on, { lastError: '媒体库文件夹无法读取' }], 'finished', '索引任务未能完成'],
    ['the failure of an earlier run', IDLE, [{ lastError: '无法连接 TMDB' }], 'idle', '上次索引任务未能完成'],
    ['a new run clears it', run(IDLE, [{ lastError: 'x' }]), [on], 'running', '索引任务进行中，已进行 0 秒'],
  ] as Array<[string, IndexState, Answer[], string, string]>)('%s', (_, from, polls, phase, text) => {
    const s = run(from, polls)
    expect(s.phase).toBe(phase)
    expect(phaseText(s, 1000 * polls.length)).toBe(text)
  })

  it('keeps the server\'s words on a failed run', () => {
    const s = run(started(0), [{ lastError: ' 媒体库文件夹无法读取\n无法连接 TMDB ' }])
    expect(s.error).toBe('媒体库文件夹无法读取\n无法连接 TMDB')
  })

  it('counts from when the page first saw the run', () => {
    const s = run(IDLE, [off, on, on, on])
    expect(s.since).toBe(2000)
    expect(phaseText(s, 2000 + 65_000)).toBe('索引任务进行中，已进行 1 分 05 秒')
  })

  it('polls often while a run goes on, and only while seen otherwise', () => {
    expect(pollDelay(started(0), false)).toBe(FAST_POLL_MS)
    expect(pollDelay(run(IDLE, [on]), true)).toBe(FAST_POLL_MS)
    expect(pollDelay(run(started(0), [off]), true)).toBe(IDLE_POLL_MS)
    expect(pollDelay(IDLE, true)).toBe(IDLE_POLL_MS)
    expect(pollDelay(IDLE, false)).toBeNull()
  })

  it.each([
    [0, '0 秒'],
    [59_999, '59 秒'],
    [3_600_000 + 61_000, '1 小时 01 分 01 秒'],
  ])('%d ms reads %s', (ms, text) => expect(elapsed(ms)).toBe(text))
})
