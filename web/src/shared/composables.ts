import { onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref, type WatchSource } from 'vue'
import { explainError, type Explained } from '../api/errors'

export interface Loaded<T> {
  data: Ref<T | undefined>
  loading: Ref<boolean>
  // The failure of the last load, worded for people; null while none.
  error: Ref<Explained | null>
  reload: () => Promise<void>
}

// One piece of a page that loads on its own and shows its own error, so one failing
// route never blanks the rest of the page.
export function useLoad<T>(fn: () => Promise<T>): Loaded<T> {
  const data = shallowRef<T | undefined>(undefined)
  const loading = ref(false)
  const error = shallowRef<Explained | null>(null)
  let seq = 0
  async function reload() {
    const mine = ++seq
    loading.value = true
    error.value = null
    try {
      const v = await fn()
      if (mine === seq) data.value = v
    } catch (e) {
      if (mine === seq) error.value = explainError(e)
    } finally {
      if (mine === seq) loading.value = false
    }
  }
  return { data, loading, error, reload }
}

// A page's load that follows its route: when `source` changes, the previous answer is dropped
// before the next one is asked for, so one folder's content never shows under another's name.
// `onChange` runs first and resets what the page kept about the previous answer.
export function useRouteLoad<T>(
  source: WatchSource<unknown> | WatchSource<unknown>[],
  fn: () => Promise<T>,
  onChange?: () => void,
): Loaded<T> {
  const loaded = useLoad(fn)
  watch(
    source,
    () => {
      onChange?.()
      loaded.data.value = undefined
      void loaded.reload()
    },
    { immediate: true },
  )
  return loaded
}

// Runs `round` now and then every `everyMs` after the previous round ended: one round at a
// time, none while the page is hidden (one runs when it shows again), none after unmount or
// after a round answered false (the session is gone).
export function usePolling(round: () => Promise<boolean | void>, everyMs: number) {
  let timer: ReturnType<typeof setTimeout> | undefined
  let running = false
  let stopped = false
  const hidden = () => typeof document !== 'undefined' && document.hidden

  function schedule() {
    clearTimeout(timer)
    if (!stopped) timer = setTimeout(() => void tick(), everyMs)
  }
  async function tick() {
    if (stopped || running) return
    if (hidden()) return // the visibility change starts the next round
    running = true
    try {
      if ((await round()) === false) stopped = true
    } finally {
      running = false
      schedule()
    }
  }
  function onVisibility() {
    if (!hidden()) void tick()
    else clearTimeout(timer)
  }
  onMounted(() => {
    document.addEventListener('visibilitychange', onVisibility)
    void tick()
  })
  onBeforeUnmount(() => {
    stopped = true
    clearTimeout(timer)
    document.removeEventListener('visibilitychange', onVisibility)
  })
  return { refresh: tick, running: () => running }
}
