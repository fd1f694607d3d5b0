// Lines of the two log files as the dashboard and the logs page show them. A log is JSON
// lines ({"time":…,"level":…,"msg":…, attributes…}); what does not parse as an object is
// dropped: the first piece of a tail read from inside the file is cut, and the last may
// still be being written.
import { getRange, getTail, type TextTail } from './client'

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

// One line, or null when it is not a JSON object.
export function parseLogLine(line: string): LogLine | null {
  let v: unknown
  try {
    v = JSON.parse(line)
  } catch {
    return null
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null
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

const NL = 0x0a

// The lines of a piece of the file, oldest first. When the piece starts inside the file,
// the bytes up to its first line feed are the end of a line cut at the seam: they are kept
// apart (`head`) to be joined to the piece before it.
export interface LogPiece {
  head: Uint8Array
  lines: LogLine[]
}

export function splitPiece(bytes: Uint8Array, cut: boolean): LogPiece {
  let from = 0
  let head: Uint8Array = new Uint8Array(0)
  if (cut) {
    const i = bytes.indexOf(NL)
    if (i < 0) return { head: bytes, lines: [] }
    head = bytes.subarray(0, i)
    from = i + 1
  }
  const lines: LogLine[] = []
  for (const piece of new TextDecoder().decode(bytes.subarray(from)).split('\n')) {
    const line = parseLogLine(piece)
    if (line) lines.push(line)
  }
  return { head, lines }
}

export const MAX_TAIL = 1 << 20

// The tail of a log route with at least one whole line: a single line can be longer than
// the tail asked for (a failed ffmpeg start logs its error output), so a tail that holds
// none is asked for again, twice as long each time, up to MAX_TAIL.
export async function fetchLogTail(url: string, bytes: number): Promise<TextTail & LogPiece> {
  let n = bytes
  for (;;) {
    const tail = await getTail(url, n)
    const piece = splitPiece(tail.bytes, tail.partial)
    if (!tail.partial || piece.lines.length > 0 || n >= MAX_TAIL) return { ...tail, ...piece }
    n = Math.min(n * 2, MAX_TAIL)
  }
}

// The piece of the file before `start` (up to `bytes` long), joined at the seam to the cut
// head of the piece that began at `start`.
export async function fetchLogBefore(
  url: string,
  start: number,
  head: Uint8Array,
  bytes: number,
): Promise<{ start: number } & LogPiece> {
  if (start <= 0) return { start: 0, head: new Uint8Array(0), lines: [] }
  const from = Math.max(0, start - bytes)
  const older = await getRange(url, `bytes=${from}-${start - 1}`)
  const joined = new Uint8Array(older.bytes.length + head.length + 1)
  joined.set(older.bytes, 0)
  joined.set(head, older.bytes.length)
  joined[joined.length - 1] = NL
  return { start: older.start, ...splitPiece(joined, older.start > 0) }
}
