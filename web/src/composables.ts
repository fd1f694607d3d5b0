import { ref, shallowRef, type Ref } from 'vue'
import { errorText } from './api/client'

export interface Loaded<T> {
  data: Ref<T | undefined>
  loading: Ref<boolean>
  error: Ref<string>
  reload: () => Promise<void>
}

// One piece of a page that loads on its own and shows its own error, so one failing
// route never blanks the rest of the page.
export function useLoad<T>(fn: () => Promise<T>): Loaded<T> {
  const data = shallowRef<T | undefined>(undefined)
  const loading = ref(false)
  const error = ref('')
  let seq = 0
  async function reload() {
    const mine = ++seq
    loading.value = true
    error.value = ''
    try {
      const v = await fn()
      if (mine === seq) data.value = v
    } catch (e) {
      if (mine === seq) error.value = errorText(e)
    } finally {
      if (mine === seq) loading.value = false
    }
  }
  return { data, loading, error, reload }
}
