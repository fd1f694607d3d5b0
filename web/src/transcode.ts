// How a library video is played in the browser: straight from its play URL when the
// browser plays its container and codecs, else as an HLS stream the server makes with
// ffmpeg. The server cuts segments of 3 seconds; seeks and starts are sent on that grid.

import type { TranscodeRequest, TranscodesInfo } from './api/types'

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

// The codecs to ask for. Of what the server copies, browsers play H.264 and AAC in an HLS
// stream; HEVC has no player in Chromium, and VP8, VP9, MJPEG and FLV do not fit MPEG-TS.
export function transcodeCodecs(info: TranscodesInfo | undefined): Pick<TranscodeRequest, 'vcodec' | 'acodec'> {
  const video = (info?.videoFormat ?? '').toLowerCase()
  const audio = (info?.audioFormat ?? '').toLowerCase()
  const out: Pick<TranscodeRequest, 'vcodec' | 'acodec'> = {}
  if (copied(video, COPIED_VIDEO) && video !== 'h264') out.vcodec = 'libx264'
  if (copied(audio, COPIED_AUDIO) && audio !== 'aac') out.acodec = 'aac'
  return out
}

// The body of a new session at t seconds.
export function transcodeBody(mediapath: string, info: TranscodesInfo | undefined, t = 0): TranscodeRequest {
  const body: TranscodeRequest = { mediapath, ...transcodeCodecs(info) }
  const at = alignedStart(t)
  if (at > 0) body.startTimeTicks = at
  return body
}

// Containers and codecs a browser plays straight from the file.
const DIRECT_CONTAINERS = ['mp4', 'm4v', 'webm']
const DIRECT_VIDEO = ['h264', 'vp8', 'vp9', 'av1']
const DIRECT_AUDIO = ['', 'aac', 'mp3', 'opus', 'vorbis', 'flac']

export function playsDirectly(mediapath: string, info: TranscodesInfo | undefined): boolean {
  if (!info) return false
  const ext = (mediapath.split('/').pop() ?? '').split('.').pop()?.toLowerCase() ?? ''
  return (
    DIRECT_CONTAINERS.includes(ext) &&
    DIRECT_VIDEO.includes((info.videoFormat ?? '').toLowerCase()) &&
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
