// Screen widths the layout follows in script (the frame's drawer, tables that become lists);
// style sheets use the same widths in their media queries.
import { onBeforeUnmount, ref, type Ref } from 'vue'

// Below this the side menu is a drawer and the pages lay out for a phone or a small tablet.
export const NARROW = '(max-width: 959px)'
// A phone held upright.
export const PHONE = '(max-width: 599px)'

export function useMedia(query: string): Ref<boolean> {
  const list = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia(query) : null
  const matches = ref(list?.matches ?? false)
  const update = (e: MediaQueryListEvent) => (matches.value = e.matches)
  list?.addEventListener('change', update)
  onBeforeUnmount(() => list?.removeEventListener('change', update))
  return matches
}
