import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref, type Component } from 'vue'
import type { DataTableColumns } from 'naive-ui'
import { CreateOutline } from '@vicons/ionicons5'
import AdminTable from './AdminTable.vue'
import EditDialog from './EditDialog.vue'
import SettingsCard from './SettingsCard.vue'
import { rowActions, rowButton, type RowActionLook } from './row-actions'

// The screen width the layout asks for through matchMedia.
function screen(width: number) {
  vi.stubGlobal('matchMedia', (query: string) => {
    const max = Number(/max-width: (\d+)px/.exec(query)?.[1] ?? Infinity)
    return { matches: width <= max, media: query, addEventListener() {}, removeEventListener() {} }
  })
}

const settle = async () => {
  for (let i = 0; i < 3; i++) {
    await nextTick()
    await new Promise((r) => setTimeout(r, 0))
  }
}

function mount(component: Component, props: Record<string, unknown>) {
  const host = document.createElement('div')
  document.body.append(host)
  const app = createApp({ render: () => h(component, props) })
  app.mount(host)
  return { host, unmount: () => (app.unmount(), host.remove()) }
}

afterEach(() => {
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

interface Row extends Record<string, unknown> {
  id: number
  name: string
}

describe('AdminTable', () => {
  const wideColumns: DataTableColumns<Row> = [
    { title: 'ID', key: 'id' },
    { title: '名称', key: 'name' },
  ]
  const narrowColumns: DataTableColumns<Row> = [{ title: '记录', key: 'name', render: (r) => `${r.name}（${r.id}）` }]
  const table = (data: Row[], foot?: string) =>
    mount(AdminTable, {
      wideColumns,
      narrowColumns,
      data,
      loading: false,
      rowKey: (r: Row) => r.id,
      rowProps: (r: Row) => ({ 'data-name': r.name }),
      width: 800,
      empty: '还没有记录',
      foot,
      test: 'records',
    })
  const heads = (host: HTMLElement) => [...host.querySelectorAll('th')].map((th) => th.textContent?.trim())

  const layouts: Array<[string, number, string[], string]> = [
    ['a desktop gets the wide columns', 1440, ['ID', '名称'], '甲'],
    ['a phone gets the stacked column', 390, ['记录'], '甲（1）'],
  ]
  it.each(layouts)('%s', async (_, width, titles, cell) => {
    screen(width)
    const { host, unmount } = table([{ id: 1, name: '甲' }], '共 1 条')
    await settle()
    expect(heads(host)).toEqual(titles)
    const row = host.querySelector('[data-test=records] tbody tr[data-name="甲"]')
    expect(row?.textContent).toContain(cell)
    expect(host.querySelector('.table-foot')?.textContent).toBe('共 1 条')
    unmount()
  })

  it('says what an empty list means, and leaves out a count that means nothing', async () => {
    screen(1440)
    const { host, unmount } = table([])
    await settle()
    expect(host.textContent).toContain('还没有记录')
    expect(host.querySelector('.table-foot')).toBeNull()
    unmount()
  })
})

describe('EditDialog', () => {
  async function dialog(saving: boolean) {
    screen(1440)
    const show = ref(true)
    const submitted = vi.fn()
    const { unmount } = mount(EditDialog, {
      get show() {
        return show.value
      },
      'onUpdate:show': (v: boolean) => (show.value = v),
      id: 'record-form-title',
      title: '新建记录',
      test: 'record-form',
      submitTest: 'record-submit',
      submitText: '创建',
      saving,
      width: 480,
      labelWidth: 84,
      onSubmit: submitted,
    })
    await settle()
    return { show, submitted, unmount, modal: document.querySelector<HTMLElement>('[data-test=record-form]') }
  }

  it('is named by its title and submits from the button and from Enter in the form', async () => {
    const { submitted, unmount, modal } = await dialog(false)
    expect(modal?.getAttribute('aria-labelledby')).toBe('record-form-title')
    expect(document.getElementById('record-form-title')?.textContent).toBe('新建记录')
    modal?.querySelector<HTMLElement>('[data-test=record-submit]')?.click()
    modal?.querySelector('form')?.dispatchEvent(new Event('submit', { cancelable: true }))
    expect(submitted).toHaveBeenCalledTimes(2)
    unmount()
  })

  it('closes by 取消 and by the close button', async () => {
    for (const pick of ['取消', '关闭']) {
      const { show, unmount, modal } = await dialog(false)
      const button = [...(modal?.querySelectorAll('button') ?? [])].find(
        (b) => b.textContent?.trim() === pick || b.getAttribute('aria-label') === pick,
      )
      button?.click()
      await settle()
      expect(show.value, pick).toBe(false)
      unmount()
      document.body.innerHTML = ''
    }
  })

  it('cannot be cancelled while it saves', async () => {
    const { unmount, modal } = await dialog(true)
    const cancel = [...(modal?.querySelectorAll('button') ?? [])].find((b) => b.textContent?.trim() === '取消')
    expect(cancel?.disabled).toBe(true)
    unmount()
  })
})

describe('rowButton', () => {
  const looks: Array<[RowActionLook, string, string | null]> = [
    ['labelled', '编辑', '编辑'],
    ['icons', '', '编辑'],
    ['plain', '编辑', null],
  ]
  it.each(looks)('%s', async (look, text, name) => {
    const onClick = vi.fn()
    const host = document.createElement('div')
    document.body.append(host)
    const app = createApp({
      render: () => rowActions([rowButton({ type: 'primary', label: '编辑', icon: CreateOutline, test: 'edit', onClick }, look)]),
    })
    app.mount(host)
    await settle()
    const button = host.querySelector<HTMLButtonElement>('[data-test=edit]')
    expect(button?.textContent?.trim()).toBe(text)
    expect(button?.getAttribute('aria-label')).toBe(name)
    button?.click()
    expect(onClick).toHaveBeenCalledTimes(1)
    app.unmount()
  })
})

describe('SettingsCard', () => {
  const card = (locked: boolean, error: { text: string; raw: string } | null, onSave = vi.fn()) =>
    mount(SettingsCard, { title: '元数据', loading: false, saving: false, locked, error, errorTest: 'settings-error', saveTest: 'settings-save', onSave })

  const cases: Array<[string, boolean, { text: string; raw: string } | null, boolean]> = [
    ['saves when the values are read', false, null, false],
    ['keeps 保存 off until the values are read', true, null, true],
    ['says why the last save failed', false, { text: '保存失败，请重试', raw: 'disk full' }, false],
  ]
  it.each(cases)('%s', async (_, locked, error, off) => {
    screen(1440)
    const onSave = vi.fn()
    const { host, unmount } = card(locked, error, onSave)
    await settle()
    expect(host.querySelector('.card-title')?.textContent).toBe('元数据')
    const save = host.querySelector<HTMLButtonElement>('[data-test=settings-save]')
    expect(save?.disabled).toBe(off)
    expect(host.querySelector('[data-test=settings-error]')?.textContent ?? null).toEqual(error ? expect.stringContaining(error.text) : null)
    host.querySelector('form')?.dispatchEvent(new Event('submit', { cancelable: true }))
    expect(onSave).toHaveBeenCalledTimes(1)
    unmount()
  })
})
