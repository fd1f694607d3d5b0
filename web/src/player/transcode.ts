// How a library video is played in the browser: straight from its play URL when the
// browser plays its container and decodes its codecs, else as an HLS stream the server
// makes with ffmpeg. Starts and seeks are sent as the position asked for: the server places
// them on its segments (3 seconds, or a copied stream's own key frames).

import type { TranscodeRequest, TranscodesInfo } from '../api/types'

export const SEGMENT_SECONDS = 3

// The start of the segment that holds t: an ffmpeg started off the grid writes segments
// that begin elsewhere than the playlist says.
export function alignedStart(t: number): number {
  if (!Number.isFinite(t) || t <= 0) return 0
  return SEGMENT_SECONDS * Math.floor(t / SEGMENT_SECONDS)
}

// Codecs the server copies into the stream rather than encoding them.
const COPIED_VIDEO = ['h264', 'hevc', 'av1', 'mpeg2', 'mjpeg', 'vp8', 'vp9', 'flv']
const COPIED_AUDIO = ['aac', 'mp4', 'ogg', 'wav']
const copied = (format: string, list: string[]) => list.some((c) => format.includes(c))

// A codec name as the probe gives it, as a type that Media Source Extensions (which hls.js
// plays through) or a video element answer for.
const CODEC_TYPES: Record<string, string> = {
  h264: 'video/mp4; codecs="avc1.640028"',
  hevc: 'video/mp4; codecs="hvc1.1.6.L120.90"',
  av1: 'video/mp4; codecs="av01.0.08M.08"',
  vp9: 'video/webm; codecs="vp9"',
  vp8: 'video/webm; codecs="vp8"',
}

// Whether this browser decodes pictures of the codec; without a way to ask, the codecs
// every current browser decodes (H.264, VP8, VP9, AV1).
export function browserDecodes(videoFormat: string | undefined): boolean {
  const codec = (videoFormat ?? '').toLowerCase()
  const type = CODEC_TYPES[codec]
  if (!type) return false
  const MSE = (globalThis as { MediaSource?: { isTypeSupported?(t: string): boolean } }).MediaSource
  if (MSE?.isTypeSupported) return MSE.isTypeSupported(type)
  if (typeof document !== 'undefined') {
    const answer = document.createElement('video').canPlayType?.(type)
    if (answer) return true
  }
  return codec !== 'hevc'
}

export type Decodes = (videoFormat: string | undefined) => boolean

// The codecs to ask for. Of what the server copies, browsers play H.264 and AAC in an HLS
// stream (the server itself encodes an H.264 that is not 8-bit 4:2:0); a picture the
// browser does not decode, and VP8, VP9, MJPEG and FLV, which do not fit MPEG-TS, are
// encoded with libx264. encode: the picture is encoded whatever the probe said (the browser
// showed none).
export function transcodeCodecs(
  info: TranscodesInfo | undefined,
  encode = false,
  decodes: Decodes = browserDecodes,
): Pick<TranscodeRequest, 'vcodec' | 'acodec'> {
  const video = (info?.videoFormat ?? '').toLowerCase()
  const audio = (info?.audioFormat ?? '').toLowerCase()
  const out: Pick<TranscodeRequest, 'vcodec' | 'acodec'> = {}
  if (encode || (copied(video, COPIED_VIDEO) && (video !== 'h264' || !decodes(video)))) out.vcodec = 'libx264'
  if (copied(audio, COPIED_AUDIO) && audio !== 'aac') out.acodec = 'aac'
  return out
}

// The body of a new session at t seconds.
export function transcodeBody(mediapath: string, info: TranscodesInfo | undefined, t = 0, encode = false): TranscodeRequest {
  const body: TranscodeRequest = { mediapath, ...transcodeCodecs(info, encode) }
  const at = startPosition(t)
  if (at > 0) body.startTimeTicks = at
  return body
}

// A position to send: milliseconds at most, 0 for what is no position.
export function startPosition(t: number): number {
  if (!Number.isFinite(t) || t <= 0) return 0
  return Math.round(t * 1000) / 1000
}

// Containers and codecs a browser plays straight from the file.
const DIRECT_CONTAINERS = ['mp4', 'm4v', 'webm']
const DIRECT_VIDEO = ['h264', 'vp8', 'vp9', 'av1']
const DIRECT_AUDIO = ['', 'aac', 'mp3', 'opus', 'vorbis', 'flac']

export function playsDirectly(mediapath: string, info: TranscodesInfo | undefined, decodes: Decodes = browserDecodes): boolean {
  if (!info) return false
  const ext = (mediapath.split('/').pop() ?? '').split('.').pop()?.toLowerCase() ?? ''
  const video = (info.videoFormat ?? '').toLowerCase()
  return (
    DIRECT_CONTAINERS.includes(ext) &&
    DIRECT_VIDEO.includes(video) &&
    decodes(video) &&
    DIRECT_AUDIO.includes((info.audioFormat ?? '').toLowerCase())
  )
}

// Whether t lies in what the element has already buffered (a seek there needs no restart).
export function isBuffered(ranges: { length: number; start(i: number): number; end(i: number): number }, t: number): boolean {
  for (let i = 0; i < ranges.length; i++) {
    if (t >= ranges.start(i) && t < ranges.end(i)) return true
  }
  return false
}
