// The choices of the encoding settings form: "default" (nothing passed to ffmpeg), what the
// installed ffmpeg lists, and the stored value when ffmpeg no longer lists it, so that
// saving the form never changes a setting silently.
export const DEFAULT_CHOICE = 'default'

export type Choice = {
  label: string
  value: string
}

export function choicesOf(listed: readonly string[] | null | undefined, stored: string | undefined): Choice[] {
  const values = [DEFAULT_CHOICE, ...(listed ?? [])]
  if (stored && !values.includes(stored)) values.push(stored)
  return values.map((v) => ({
    value: v,
    label: v === DEFAULT_CHOICE ? '默认（不指定）' : listed?.includes(v) ? v : `${v}（当前 ffmpeg 未列出）`,
  }))
}

// The thread count as the setting takes it: a whole number from 0 to max (0: ffmpeg chooses).
export function threadCount(v: number | null | undefined, max: number | undefined): number {
  if (v === null || v === undefined || !Number.isFinite(v)) return 0
  const n = Math.max(0, Math.trunc(v))
  return max !== undefined && max > 0 ? Math.min(n, max) : n
}
