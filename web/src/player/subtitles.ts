// Subtitle files as the video element shows them: WebVTT. Files come as SRT (also what the
// server cuts out of a video), ASS/SSA, SBV or WebVTT, in UTF-8 or, for many Chinese
// subtitles, GB18030.

// The text of a file: UTF-8 when it is valid UTF-8, else GB18030 (which reads every byte).
export function decodeSubtitle(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return new TextDecoder('gb18030').decode(bytes)
  }
}

// The kind of a subtitle by its file name or URL.
export type SubtitleFormat = 'srt' | 'ass' | 'sbv' | 'vtt'

export function subtitleFormat(nameOrUrl: string): SubtitleFormat | null {
  const path = nameOrUrl.split(/[?#]/)[0] ?? ''
  const ext = (path.split('/').pop() ?? '').split('.').pop()?.toLowerCase() ?? ''
  switch (ext) {
    case 'srt':
      return 'srt'
    case 'ass':
    case 'ssa':
      return 'ass'
    case 'sbv':
      return 'sbv'
    case 'vtt':
    case 'webvtt':
      return 'vtt'
    default:
      return null
  }
}

function normalise(text: string): string {
  return text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n')
}

// "h:mm:ss.cc", "hh:mm:ss,mmm", "mm:ss.mmm" … as WebVTT's "hh:mm:ss.mmm".
function vttTime(t: string): string | null {
  const m = /^\s*(?:(\d+):)?(\d{1,2}):(\d{1,2})(?:[.,](\d+))?\s*$/.exec(t)
  if (!m) return null
  const [, h = '0', min, s, frac = ''] = m
  const ms = (frac + '000').slice(0, 3)
  return `${h.padStart(2, '0')}:${min!.padStart(2, '0')}:${s!.padStart(2, '0')}.${ms}`
}

// Text meant as plain text, in a cue where "<" and "&" start markup.
function escapeCue(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

function srtToVtt(text: string): string {
  const cues: string[] = []
  for (const block of normalise(text).split(/\n[ \t]*\n/)) {
    const lines = block.split('\n')
    const at = lines.findIndex((l) => l.includes('-->'))
    if (at < 0) continue
    const [from = '', to = ''] = lines[at]!.split('-->')
    const start = vttTime(from)
    // Anything after the end time (SRT's position hints) is dropped.
    const end = vttTime(to.trim().split(/\s+/)[0] ?? '')
    if (!start || !end) continue
    const body = lines.slice(at + 1).join('\n').trim()
    if (body) cues.push(`${start} --> ${end}\n${body}`)
  }
  return cues.join('\n\n')
}

// ASS/SSA: the events' "Dialogue:" lines, read by the section's "Format:" line; override
// blocks ("{\an8}") are dropped, "\N" breaks the line.
function assToVtt(text: string): string {
  let fields: string[] = []
  let inEvents = false
  const cues: Array<{ start: string; end: string; body: string; order: number }> = []
  for (const line of normalise(text).split('\n')) {
    const trimmed = line.trim()
    if (/^\[.*\]$/.test(trimmed)) {
      inEvents = trimmed.toLowerCase() === '[events]'
      continue
    }
    if (!inEvents) continue
    const colon = trimmed.indexOf(':')
    if (colon < 0) continue
    const key = trimmed.slice(0, colon).trim().toLowerCase()
    const value = trimmed.slice(colon + 1).trim()
    if (key === 'format') {
      fields = value.split(',').map((f) => f.trim().toLowerCase())
      continue
    }
    if (key !== 'dialogue' || fields.length === 0) continue
    // The text is the last field and may itself hold commas.
    const parts = value.split(',')
    const values = parts.slice(0, fields.length - 1)
    values.push(parts.slice(fields.length - 1).join(','))
    const get = (name: string) => values[fields.indexOf(name)] ?? ''
    const start = vttTime(get('start'))
    const end = vttTime(get('end'))
    if (!start || !end) continue
    const body = get('text')
      .replace(/\{[^}]*\}/g, '')
      .replace(/\\[Nn]/g, '\n')
      .replace(/\\h/g, ' ')
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
      .join('\n')
    if (body) cues.push({ start, end, body: escapeCue(body), order: cues.length })
  }
  // Events need not be in time order; the element wants them so.
  cues.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : a.order - b.order))
  return cues.map((c) => `${c.start} --> ${c.end}\n${c.body}`).join('\n\n')
}

// SBV: "0:00:01.000,0:00:04.000" and the text under it.
function sbvToVtt(text: string): string {
  const cues: string[] = []
  for (const block of normalise(text).split(/\n[ \t]*\n/)) {
    const lines = block.split('\n')
    const first = lines.findIndex((l) => l.trim() !== '')
    if (first < 0) continue
    const [from = '', to = ''] = lines[first]!.split(',')
    const start = vttTime(from)
    const end = vttTime(to)
    if (!start || !end) continue
    const body = lines.slice(first + 1).join('\n').trim()
    if (body) cues.push(`${start} --> ${end}\n${escapeCue(body)}`)
  }
  return cues.join('\n\n')
}

// A subtitle file as WebVTT, or null for a format the element cannot be given.
export function toWebVtt(text: string, format: SubtitleFormat): string | null {
  let cues: string
  switch (format) {
    case 'vtt': {
      const t = normalise(text)
      return /^WEBVTT/.test(t) ? t : null
    }
    case 'srt':
      cues = srtToVtt(text)
      break
    case 'ass':
      cues = assToVtt(text)
      break
    case 'sbv':
      cues = sbvToVtt(text)
      break
  }
  return `WEBVTT\n\n${cues}${cues ? '\n' : ''}`
}
