// hls.js is large and only players of HLS streams need it: it is fetched, as a chunk of its
// own, the first time one plays. A failed fetch is tried again next time.
import type Hls from 'hls.js'

let loading: Promise<typeof Hls> | null = null

export function loadHls(): Promise<typeof Hls> {
  loading ??= import('hls.js').then(
    (m) => m.default,
    (e: unknown) => {
      loading = null
      throw e
    },
  )
  return loading
}
