// A piece of work a page shows while it runs (a load, a save): `busy` while it runs, and
// `error` its failure worded for people, null while none and cleared when it starts again.
import { ref } from 'vue'
import { explainError, type Explained } from '../api/errors'

// `busyAtStart`: the page shows the work as running before it is first started (a list
// loaded when the page mounts).
export function useTask(body: () => Promise<void>, busyAtStart = false) {
  const busy = ref(busyAtStart)
  const error = ref<Explained | null>(null)
  async function run() {
    busy.value = true
    error.value = null
    try {
      await body()
    } catch (e) {
      error.value = explainError(e)
    } finally {
      busy.value = false
    }
  }
  return { busy, error, run }
}
