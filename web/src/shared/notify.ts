// A failure as a passing message, worded by api/errors; an administrator's message stays
// until closed when it has the API's own text to show under "详情".
import { h } from 'vue'
import { explainError } from '../api/errors'
import ErrorText from './ErrorText.vue'
import { isAdmin } from './session'
import { message } from './ui'

export function notifyError(e: unknown, lead = ''): void {
  const error = explainError(e)
  const detailed = isAdmin.value && error.raw !== '' && error.raw !== error.text
  message.error(() => h(ErrorText, { error, lead }), detailed ? { closable: true, duration: 10000, keepAliveOnHover: true } : undefined)
}
