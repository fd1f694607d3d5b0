import { h, type Component } from 'vue'
import { NIcon } from 'naive-ui'

// An icon beside its label (menus, option lists): the label names it, so screen readers
// skip the picture.
export function renderIcon(icon: Component) {
  return () => h(NIcon, { 'aria-hidden': 'true' }, { default: () => h(icon) })
}
