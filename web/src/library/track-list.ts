import { computed, type Ref } from 'vue'
import type { FileRow } from './FileList.vue'
import { playQueue, type Track } from '../player/player'

// A page's tracks as its file list shows them, and playing from one of them: the queue gets
// only the tracks that have a URL, starting at the one chosen.
export function useTrackList(tracks: Readonly<Ref<Track[] | null>>) {
  const rows = computed<FileRow[] | null>(
    () => tracks.value?.map((t) => ({ key: t.key, label: t.label, url: t.url || undefined })) ?? null,
  )
  const playable = computed(() => tracks.value?.filter((t) => t.url) ?? [])
  function play(index: number) {
    const want = tracks.value?.[index]
    const at = want ? playable.value.findIndex((t) => t.key === want.key) : 0
    if (at >= 0) playQueue(playable.value, at)
  }
  return { rows, playable, play }
}
