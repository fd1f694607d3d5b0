// The action buttons at the end of an administrator's table row.
import { h, type Component, type VNode } from 'vue'
import { NButton, NIcon, NSpace } from 'naive-ui'

export interface RowAction {
  type: 'primary' | 'error' | 'default' | 'info'
  label: string
  icon: Component
  test: string
  onClick: () => void
}

// 'labelled': icon and word, the word also its name; 'icons': the icon alone in a round
// button, for a narrow row, named for screen readers; 'plain': icon and word.
export type RowActionLook = 'labelled' | 'icons' | 'plain'

export function rowButton(a: RowAction, look: RowActionLook, extra: Record<string, unknown> = {}): VNode {
  const named = look === 'plain' ? {} : { circle: look === 'icons', 'aria-label': a.label }
  return h(
    NButton,
    { size: 'small', quaternary: true, type: a.type, ...named, onClick: a.onClick, 'data-test': a.test, ...extra },
    { icon: () => h(NIcon, { 'aria-hidden': 'true' }, () => h(a.icon)), default: look === 'icons' ? undefined : () => a.label },
  )
}

export function rowActions(buttons: VNode[], justify: 'start' | 'end' = 'end'): VNode {
  return h(NSpace, { size: 4, justify, wrap: false }, () => buttons)
}
