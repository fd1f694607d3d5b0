// Display forms shared by the pages.

export function formatBytes(n: number | undefined): string {
  if (n === undefined || !Number.isFinite(n) || n <= 0) return '0 B'
  const units = ['B', 'KB', 'MB', 'GB', 'TB']
  let v = n
  let i = 0
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024
    i++
  }
  return `${i === 0 ? v : v.toFixed(v >= 100 ? 0 : v >= 10 ? 1 : 2)} ${units[i]}`
}

export function userLabel(u: { displayName?: string; name?: string } | null | undefined): string {
  return u?.displayName || u?.name || ''
}

const DURATION_UNITS: Record<string, number> = { h: 3600, m: 60, s: 1, ms: 1e-3, 'µs': 1e-6, 'μs': 1e-6, us: 1e-6, ns: 1e-9 }

// The seconds of a duration text as the server writes it ("26h3m7.250000001s", "850ms",
// "0s"), or null when the text is not one.
export function durationSeconds(text: string): number | null {
  const t = text.trim()
  const part = /(\d+(?:\.\d*)?|\.\d+)(h|ms|µs|μs|us|ns|m|s)/y
  let total = 0
  let at = 0
  while (at < t.length) {
    part.lastIndex = at
    const m = part.exec(t)
    if (!m) return null
    total += Number(m[1]) * DURATION_UNITS[m[2]]
    at = part.lastIndex
  }
  return at > 0 ? total : null
}

// A span of time in Chinese units, whole seconds, from the largest unit that is not zero:
// "12 分 9 秒", "1 天 2 小时 0 分 7 秒"; under a second "不到 1 秒".
export function chineseDuration(seconds: number): string {
  const total = Math.floor(seconds)
  if (total < 1) return '不到 1 秒'
  const units: Array<[number, string]> = [
    [Math.floor(total / 86400), '天'],
    [Math.floor((total % 86400) / 3600), '小时'],
    [Math.floor((total % 3600) / 60), '分'],
    [total % 60, '秒'],
  ]
  const first = units.findIndex(([n]) => n > 0)
  return units
    .slice(first)
    .map(([n, u]) => `${n} ${u}`)
    .join(' ')
}

// A duration text of the server in Chinese units; any other text as it is.
export function durationText(text: string): string {
  const s = durationSeconds(text)
  return s === null ? text : chineseDuration(s)
}
