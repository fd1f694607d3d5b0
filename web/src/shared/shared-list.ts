// A list from the API that several places show (the frame's menu and a page): one copy,
// reloaded by whoever changes it, so every place follows at once. A reload that is overtaken
// by a later one, or by forget(), leaves no trace.
import { ref, type Ref } from 'vue'
import { explainError, type Explained } from '../api/errors'

export interface SharedList<T> {
  items: Ref<T[]>
  // The failure of the last load, worded for people; null while none.
  error: Ref<Explained | null>
  loaded: Ref<boolean>
  reload: () => Promise<void>
  forget: () => void
}

export function sharedList<T>(load: () => Promise<T[] | null | undefined>): SharedList<T> {
  const items = ref<T[]>([]) as Ref<T[]>
  const error = ref<Explained | null>(null)
  const loaded = ref(false)
  let seq = 0
  async function reload() {
    const mine = ++seq
    try {
      const data = await load()
      if (mine !== seq) return
      items.value = data ?? []
      error.value = null
    } catch (e) {
      if (mine !== seq) return
      error.value = explainError(e)
    } finally {
      if (mine === seq) loaded.value = true
    }
  }
  function forget() {
    seq++
    items.value = []
    error.value = null
    loaded.value = false
  }
  return { items, error, loaded, reload, forget }
}
