// Theme and the message and dialog services usable outside components (router guards,
// the API's signed-out handler).
import type { ObjectDirective } from 'vue'
import { createDiscreteApi, zhCN, dateZhCN, type GlobalThemeOverrides } from 'naive-ui'

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#4763f0',
    primaryColorHover: '#5f79f5',
    primaryColorPressed: '#3a52d6',
    primaryColorSuppl: '#5f79f5',
    borderRadius: '8px',
    // Secondary text (menu group titles, breadcrumbs, form help) at 4.5:1 or more on the
    // page's grounds; naive-ui's own grey reads 4.2:1 on white.
    textColor3: '#636a76',
    fontFamily:
      '"PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", system-ui, -apple-system, "Segoe UI", sans-serif',
  },
  Layout: { color: '#f4f6fb', siderColor: '#ffffff', headerColor: '#ffffff' },
  Card: { borderRadius: '12px' },
  Menu: { itemHeight: '40px', borderRadius: '8px' },
  DataTable: { thColor: '#f7f8fb' },
  // Tag texts dark enough to read on their own tinted grounds (the grounds stay as they are).
  Tag: { textColorInfo: '#1060c0', textColorSuccess: '#0c6b38', textColorWarning: '#8a5a00', textColorError: '#b0203c' },
  Empty: { textColor: '#636a76' },
}

export const configProviderProps = { locale: zhCN, dateLocale: dateZhCN, themeOverrides }

export const { message, dialog } = createDiscreteApi(['message', 'dialog'], {
  configProviderProps,
})

export const PRODUCT_NAME = '媒体服务器'

// naive-ui's select draws its focusable box without a role or a name, and its arrow inside
// a loading indicator that always says "loading". `v-select-name="'类型'"` on an n-select
// makes the box a combobox named by that label (its value is its text), open while its
// menu is, and keeps the indicator silent while nothing loads.
const selectWatchers = new WeakMap<HTMLElement, MutationObserver>()

function setAttr(el: Element, name: string, value: string | null) {
  if (value === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name)
  } else if (el.getAttribute(name) !== value) el.setAttribute(name, value)
}

function describeSelect(el: HTMLElement, label: string) {
  const box = el.querySelector('.n-base-selection-label, .n-base-selection-tags')
  if (box) {
    setAttr(box, 'role', 'combobox')
    setAttr(box, 'aria-label', label)
    setAttr(box, 'aria-haspopup', 'listbox')
    setAttr(box, 'aria-expanded', el.querySelector('.n-base-selection--active') ? 'true' : 'false')
  }
  for (const busy of el.querySelectorAll('.n-base-loading[role="img"]')) {
    const spinning = busy.querySelector('.n-base-loading__icon') !== null
    setAttr(busy, 'aria-hidden', spinning ? null : 'true')
    setAttr(busy, 'aria-label', spinning ? '加载中' : 'loading')
  }
}

export const vSelectName: ObjectDirective<HTMLElement, string> = {
  mounted(el, { value }) {
    describeSelect(el, value)
    const watcher = new MutationObserver(() => describeSelect(el, value))
    watcher.observe(el, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] })
    selectWatchers.set(el, watcher)
  },
  updated(el, { value }) {
    describeSelect(el, value)
  },
  unmounted(el) {
    selectWatchers.get(el)?.disconnect()
    selectWatchers.delete(el)
  },
}
