// Lines of the application log as the dashboard shows them. The log is JSON lines
// ({"time":…,"level":…,"msg":…, attributes…}); a line that does not parse is shown as it is.
import type { TextTail } from './client'

export interface LogLine {
  time: string
  level: string
  msg: string
  attrs: Array<[string, string]>
}

function plainTime(t: string): string {
  // "2024-01-05T13:27:00.123456789+08:00" -> "2024-01-05 13:27:00", in the server's own zone.
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})/.exec(t)
  return m ? `${m[1]} ${m[2]}` : t
}

function valueText(v: unknown): string {
  return typeof v === 'string' ? v : JSON.stringify(v)
}

export function parseLogLine(line: string): LogLine {
  try {
    const v: unknown = JSON.parse(line)
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const rec = v as Record<string, unknown>
      const attrs: Array<[string, string]> = []
      for (const [k, val] of Object.entries(rec)) {
        if (k !== 'time' && k !== 'level' && k !== 'msg') attrs.push([k, valueText(val)])
      }
      return {
        time: plainTime(valueText(rec.time ?? '')),
        level: valueText(rec.level ?? '').toUpperCase(),
        msg: valueText(rec.msg ?? ''),
        attrs,
      }
    }
  } catch {
    // not JSON: shown raw below
  }
  return { time: '', level: '', msg: line, attrs: [] }
}

// Newest first. When the tail starts inside the file its first line is cut and dropped.
export function parseLogTail(tail: TextTail, limit = 200): LogLine[] {
  const lines = tail.text.split('\n')
  if (tail.partial) lines.shift()
  return lines
    .filter((l) => l.trim() !== '')
    .reverse()
    .slice(0, limit)
    .map(parseLogLine)
}
