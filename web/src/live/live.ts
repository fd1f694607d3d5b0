// What the live pages make of a channel file: channels grouped for the list, the stream each
// one plays, and the changes an edit of a source sends. Every channel text comes from an
// outside playlist: it is only ever shown as text, and only http(s) addresses are played or
// linked.
import type { IptvItem, LiveItem, LiveType, LiveUpdate } from '../api/types'

export const UNGROUPED = '未分组'
export const LIVE_TYPES: LiveType[] = ['m3u8', 'm3u']

export interface ChannelEntry {
  // The channel's place in the file: its key in the list, whatever the filter.
  index: number
  channel: IptvItem
}

export interface ChannelGroup {
  title: string
  channels: ChannelEntry[]
}

// Groups by group title in the order the titles first appear; channels without one share a
// group of their own, placed where the first of them is. The filter matches names without
// regard to case.
export function groupChannels(channels: IptvItem[], filter = ''): ChannelGroup[] {
  const want = filter.trim().toLowerCase()
  const groups = new Map<string, ChannelGroup>()
  // Keyed apart from the titles, so a playlist group named "未分组" stays its own group.
  const noTitle = '\u0000'
  channels.forEach((channel, index) => {
    if (want && !(channel.name ?? '').toLowerCase().includes(want)) return
    const key = channel.title ? `t:${channel.title}` : noTitle
    let g = groups.get(key)
    if (!g) {
      g = { title: channel.title || UNGROUPED, channels: [] }
      groups.set(key, g)
    }
    g.channels.push({ index, channel })
  })
  return [...groups.values()]
}

// One row of the channel list: a group's heading or a channel.
export type ChannelRow =
  | { kind: 'group'; key: string; title: string; count: number }
  | { kind: 'channel'; key: string; entry: ChannelEntry }

export function channelRows(groups: ChannelGroup[]): ChannelRow[] {
  const rows: ChannelRow[] = []
  groups.forEach((g, i) => {
    rows.push({ kind: 'group', key: `g${i}`, title: g.title, count: g.channels.length })
    for (const entry of g.channels) rows.push({ kind: 'channel', key: `c${entry.index}`, entry })
  })
  return rows
}

function parsed(s: string | undefined): URL | null {
  if (!s) return null
  try {
    return new URL(s)
  } catch {
    return null
  }
}

export function isHttpUrl(s: string | undefined): boolean {
  const u = parsed(s)
  return u !== null && (u.protocol === 'http:' || u.protocol === 'https:')
}

export type Stream =
  // Played with hls.js (or the browser's own HLS).
  | { kind: 'hls'; url: string }
  // A file the video element plays itself.
  | { kind: 'file'; url: string }
  // A protocol that no browser plays: the address is offered to copy.
  | { kind: 'external'; url: string }
  // No address, or none a browser can open.
  | { kind: 'none'; url: string }

const EXTERNAL = new Set(['rtmp:', 'rtmps:', 'rtsp:', 'rtsps:', 'udp:', 'rtp:', 'mms:'])

// The stream of a channel address. Players for set-top boxes append request headers after a
// "|" ("…/index.m3u8|User-Agent=…"); a browser cannot send them, so the address is cut there.
export function streamOf(address: string | undefined): Stream {
  const url = (address ?? '').split('|')[0].trim()
  const u = parsed(url)
  if (!u) return { kind: 'none', url }
  if (EXTERNAL.has(u.protocol)) return { kind: 'external', url }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return { kind: 'none', url }
  const path = u.pathname.toLowerCase()
  if (path.endsWith('.mp4') || path.endsWith('.webm')) return { kind: 'file', url }
  // .m3u8, and addresses with no known extension: live streams are HLS almost always.
  return { kind: 'hls', url }
}

export interface LiveForm {
  name: string
  type: LiveType
  url: string
}

// The form's complaint before anything is sent; the server checks the address itself.
export function liveFormError(form: LiveForm): string | null {
  return form.name.trim() === '' ? '请填写名称' : null
}

// The members an edit changes, compared as the server stores them (trimmed). A cleared
// address is sent as "", which clears it.
export function liveChange(source: LiveItem, form: LiveForm): LiveUpdate {
  const change: LiveUpdate = {}
  const name = form.name.trim()
  const url = form.url.trim()
  if (name !== (source.name ?? '')) change.name = name
  if (form.type !== source.type) change.type = form.type
  if (url !== (source.url ?? '')) change.url = url
  return change
}

// "12 秒", "3 分 05 秒".
export function elapsedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000))
  if (s < 60) return `${s} 秒`
  return `${Math.floor(s / 60)} 分 ${String(s % 60).padStart(2, '0')} 秒`
}
