// The music player's queue. The frame holds the one <audio> element (PlayerBar.vue),
// so music goes on while the visitor moves between pages; pages only hand over a queue.
import { computed, reactive } from 'vue'

export interface Track {
  key: string
  label: string
  // The play URL as the server answered it; used only as the audio element's source.
  url: string
  // Where the track comes from (the album or play list), shown under the title.
  from?: string
  // The media path, for adding the track to a play list; absent for play-list entries.
  path?: string
  // The album's cover as its card shows it; absent for play-list entries.
  cover?: string
}

export type RepeatMode = 'off' | 'all' | 'one'

export const player = reactive({
  queue: [] as Track[],
  index: -1,
  // The wish to play; the element reports whether it really does through `playing`.
  wantPlay: false,
  playing: false,
  repeat: 'off' as RepeatMode,
  // Bumped to make the element start the current track again from its beginning.
  restart: 0,
})

export const currentTrack = computed<Track | undefined>(() => player.queue[player.index])

export function playQueue(tracks: Track[], index: number): void {
  if (index < 0 || index >= tracks.length) return
  const same = currentTrack.value?.key === tracks[index].key
  player.queue = tracks.slice()
  player.index = index
  player.wantPlay = true
  if (same) player.restart++
}

// The index after `index` when a track ends or "next" is pressed; -1 when playing stops.
export function nextIndex(index: number, length: number, repeat: RepeatMode, byUser: boolean): number {
  if (length === 0) return -1
  if (repeat === 'one' && !byUser) return index
  if (index + 1 < length) return index + 1
  return repeat === 'off' && !byUser ? -1 : 0
}

export function previousIndex(index: number, length: number): number {
  if (length === 0) return -1
  return index > 0 ? index - 1 : length - 1
}

export function playNext(byUser = true): void {
  const i = nextIndex(player.index, player.queue.length, player.repeat, byUser)
  if (i < 0) {
    player.wantPlay = false
    return
  }
  if (i === player.index) player.restart++
  player.index = i
  player.wantPlay = true
}

export function playPrevious(): void {
  const i = previousIndex(player.index, player.queue.length)
  if (i < 0) return
  if (i === player.index) player.restart++
  player.index = i
  player.wantPlay = true
}

export function jumpTo(index: number): void {
  if (index < 0 || index >= player.queue.length) return
  if (index === player.index) player.restart++
  player.index = index
  player.wantPlay = true
}

export function pauseMusic(): void {
  player.wantPlay = false
}

export function cycleRepeat(): void {
  player.repeat = player.repeat === 'off' ? 'all' : player.repeat === 'all' ? 'one' : 'off'
}

export function clearPlayer(): void {
  player.queue = []
  player.index = -1
  player.wantPlay = false
  player.playing = false
}

export const DEFAULT_VOLUME = 0.8

// The volume kept from an earlier visit, read from its stored text: a missing, empty or
// unreadable text gives the default (Number('') and Number(' ') are 0, which would mute a
// new browser).
export function storedVolume(text: string | null): number {
  if (text === null || text.trim() === '') return DEFAULT_VOLUME
  const v = Number(text)
  return Number.isFinite(v) && v >= 0 && v <= 1 ? v : DEFAULT_VOLUME
}
