// "复制链接" of the media pages: a link that plays in another program, copied at click time.
import { h } from 'vue'
import { NInput } from 'naive-ui'
import { copyText, playableLink } from '../api/links'
import { notifyError } from './notify'
import { dialog, message } from './ui'

// `url` is a play URL as the server answered it.
export async function copyPlayableLink(url: string): Promise<void> {
  let link: string
  try {
    link = await playableLink(url)
  } catch (e) {
    notifyError(e)
    return
  }
  if (await copyText(link)) {
    message.success('链接已复制，可在其他播放器中打开')
    return
  }
  // Some browsers refuse both ways of copying: show the link to copy by hand.
  dialog.info({
    title: '复制链接',
    content: () =>
      h('div', null, [
        h('p', { style: 'margin:0 0 8px' }, '浏览器不允许自动复制，请手动复制下面的链接：'),
        h(NInput, {
          value: link,
          readonly: true,
          type: 'textarea',
          autosize: { minRows: 2, maxRows: 5 },
          onFocus: (e: FocusEvent) => (e.target as HTMLTextAreaElement).select(),
        }),
      ]),
    positiveText: '关闭',
  })
}
