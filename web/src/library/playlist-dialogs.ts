// The name dialog of the play-list pages (create and rename). The server trims the name and
// answers the refusals ("名称不能为空", "该歌单已存在"); the dialog shows them and stays open.
import { h, ref } from 'vue'
import { NInput } from 'naive-ui'
import { explainError, type Explained } from '../api/errors'
import ErrorText from '../shared/ErrorText.vue'
import { dialog } from '../shared/ui'

export function askPlayListName(opts: {
  title: string
  initial?: string
  action: string
  save: (name: string) => Promise<void>
}): void {
  const name = ref(opts.initial ?? '')
  const failure = ref<Explained | null>(null)
  const d = dialog.create({
    title: opts.title,
    content: () =>
      h('div', null, [
        h(NInput, {
          value: name.value,
          placeholder: '歌单名称',
          maxlength: 100,
          autofocus: true,
          'data-test': 'list-name',
          status: failure.value ? 'error' : undefined,
          'onUpdate:value': (v: string) => {
            name.value = v
            failure.value = null
          },
          onKeyup: (e: KeyboardEvent) => {
            if (e.key === 'Enter') void submit().then((ok) => ok && d.destroy())
          },
        }),
        failure.value ? h('div', { class: 'dialog-error', 'data-test': 'list-name-error' }, [h(ErrorText, { error: failure.value })]) : null,
      ]),
    positiveText: opts.action,
    negativeText: '取消',
    positiveButtonProps: { 'data-test': 'list-name-save' } as Record<string, string>,
    onPositiveClick: () => submit(),
  })
  async function submit(): Promise<boolean> {
    if (d.loading) return false
    d.loading = true
    try {
      await opts.save(name.value)
      return true
    } catch (e) {
      failure.value = explainError(e)
      return false
    } finally {
      d.loading = false
    }
  }
}
