// What the account forms send: only what was really changed, each field trimmed the way the
// server trims it, and a new password only when typed twice alike.

export const passwordHint = '6 - 42 位，可用字母、数字及 . _ ! # -'

export interface OwnForm {
  displayName: string
  password: string
  confirm: string
}

export type Plan<T> = { ok: true; change: T } | { ok: false; error: string }

export function plannedChange(
  currentDisplayName: string,
  form: OwnForm,
): Plan<{ displayName?: string; password?: string }> {
  const change: { displayName?: string; password?: string } = {}
  const name = form.displayName.trim()
  if (name !== '' && name !== currentDisplayName) change.displayName = name
  if (form.password !== '') {
    if (form.password !== form.confirm) return { ok: false, error: '两次输入的密码不一致' }
    change.password = form.password
  }
  if (change.displayName === undefined && change.password === undefined) {
    return { ok: false, error: '没有需要修改的内容' }
  }
  return { ok: true, change }
}

export interface AccountForm {
  name: string
  displayName: string
  password: string
  confirm: string
}

export function plannedCreate(form: AccountForm): Plan<{ name: string; displayName: string; password: string }> {
  if (form.name.trim() === '' || form.password === '') return { ok: false, error: '请填写账号和密码' }
  if (form.displayName.trim() === '') return { ok: false, error: '请填写显示名称' }
  if (form.password !== form.confirm) return { ok: false, error: '两次输入的密码不一致' }
  return { ok: true, change: { name: form.name, displayName: form.displayName, password: form.password } }
}

export function plannedUpdate(
  id: number,
  current: { name?: string; displayName?: string },
  form: AccountForm,
): Plan<{ id: number; name?: string; displayName?: string; password?: string }> {
  const change: { id: number; name?: string; displayName?: string; password?: string } = { id }
  const name = form.name.trim()
  const displayName = form.displayName.trim()
  if (name !== '' && name !== (current.name ?? '')) change.name = name
  if (displayName !== '' && displayName !== (current.displayName ?? '')) change.displayName = displayName
  if (form.password !== '') {
    if (form.password !== form.confirm) return { ok: false, error: '两次输入的密码不一致' }
    change.password = form.password
  }
  if (change.name === undefined && change.displayName === undefined && change.password === undefined) {
    return { ok: false, error: '没有需要修改的内容' }
  }
  return { ok: true, change }
}
