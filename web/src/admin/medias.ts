// The library administration page's rules, apart from the page: the names shown for a
// library's users, the checks of the create and edit forms, and what the page says about
// index runs, from what the server tells of them (some run holds the indexer, or none, and
// why the last one could not do its work).
import type { MediaLibrary, MediasIndexData, MediaType, User } from '../api/types'

export const MEDIA_TYPES: ReadonlyArray<{ value: MediaType; label: string }> = [
  { value: 'movie', label: '电影' },
  { value: 'tv', label: '电视剧' },
  { value: 'music', label: '音乐' },
  { value: 'manga', label: '漫画' },
]

export const typeLabel = (t: string | undefined): string => MEDIA_TYPES.find((m) => m.value === t)?.label ?? (t || '—')

// Only movie and TV libraries are indexed.
export const isIndexed = (lib: MediaLibrary): boolean => lib.type === 'movie' || lib.type === 'tv'

// The users of a library, once each, by display name (else account name); ids of accounts
// that are gone (or all of them, when the account list could not be read) as "#id".
export function userNames(ids: number[] | null | undefined, users: User[] | undefined): string[] {
  const byId = new Map((users ?? []).map((u) => [u.id, u.displayName || u.name || `#${u.id}`]))
  return [...new Set(ids ?? [])].map((id) => byId.get(id) ?? `#${id}`)
}

export interface LibraryForm {
  name: string
  type: MediaType | null
  path: string
  userids: number[]
}

export type Planned<T> = { ok: true; change: T } | { ok: false; errors: Partial<Record<keyof LibraryForm, string>> }

export function plannedCreate(f: LibraryForm): Planned<{ name: string; type: MediaType; path: string; userids: number[] }> {
  const errors: Partial<Record<keyof LibraryForm, string>> = {}
  const name = f.name.trim()
  const path = f.path.trim()
  if (!name) errors.name = '请填写媒体库名称'
  if (!f.type) errors.type = '请选择媒体库类型'
  if (!path) errors.path = '请选择或填写媒体库所在的文件夹'
  if (Object.keys(errors).length || !f.type) return { ok: false, errors }
  return { ok: true, change: { name, type: f.type, path, userids: [...new Set(f.userids)] } }
}

export function plannedUpdate(f: LibraryForm): Planned<{ name: string; userids: number[] }> {
  const name = f.name.trim()
  if (!name) return { ok: false, errors: { name: '请填写媒体库名称' } }
  return { ok: true, change: { name, userids: [...new Set(f.userids)] } }
}

// ---- index runs ----

export type IndexPhase = 'idle' | 'running' | 'finished'

export interface IndexState {
  phase: IndexPhase
  // When the page first saw the current run (ms).
  since: number | null
  // The server's words on why the last run could not do its work; '' when it could.
  error: string
}

export const IDLE: IndexState = { phase: 'idle', since: null, error: '' }

export const FAST_POLL_MS = 2000
export const IDLE_POLL_MS = 30000

// The server accepted the start: the run is under way (its answer seldom has the flag
// yet, the run starting in the background) until a poll says it is not.
export const started = (now: number): IndexState => ({ phase: 'running', since: now, error: '' })

// The server said a run already goes on.
export const refusedAsRunning = (s: IndexState, now: number): IndexState => afterPoll(s, { running: true }, now)

export function afterPoll(s: IndexState, answer: MediasIndexData | undefined, now: number): IndexState {
  if (answer?.running === true) return { phase: 'running', since: s.phase === 'running' ? s.since : now, error: '' }
  const error = answer?.lastError?.trim() ?? ''
  if (s.phase === 'running') return { phase: 'finished', since: s.since, error }
  return { ...s, error }
}

// When to ask again: often while a run goes on; otherwise now and then while the page is
// seen, so timed runs show up too; never while hidden and idle.
export function pollDelay(s: IndexState, visible: boolean): number | null {
  if (s.phase === 'running') return FAST_POLL_MS
  return visible ? IDLE_POLL_MS : null
}

// "3 分 05 秒"
export function elapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  const two = (n: number) => String(n).padStart(2, '0')
  if (h) return `${h} 小时 ${two(m)} 分 ${two(s)} 秒`
  if (m) return `${m} 分 ${two(s)} 秒`
  return `${s} 秒`
}

export function phaseText(s: IndexState, now: number): string {
  switch (s.phase) {
    case 'idle':
      return s.error ? '上次索引任务未能完成' : '当前没有索引任务'
    case 'running':
      return `索引任务进行中，已进行 ${elapsed(now - (s.since ?? now))}`
    case 'finished':
      return s.error ? '索引任务未能完成' : '索引任务已完成'
  }
}

// The server's refusals the page answers itself.
export const META_OFF = '未启用媒体元数据功能'
export const TASK_RUNNING = '任务运行中,请稍后再尝试'
export const INDEXING = '媒体数据生成中,请稍后再尝试'
