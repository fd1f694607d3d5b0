// The account forms: the server's name and password rules repeated here exactly (so every
// field says what is wrong before anything is sent), what the forms send (only what was
// really changed, trimmed the way the server trims), and where the server's answer goes.
// The server's answer stays final: a refusal is shown under its field the same way.

export const passwordHint = '6 - 42 位，可用字母、数字及 . _ ! # -'
export const nameHint = '3 - 20 个字节（一个汉字占 3 个），可用中文、字母、数字、- 和 _，不以符号开头'

// The rules' own texts.
export const TOO_SHORT = '用户名至少3位'
export const TOO_LONG = '用户名超出长度'
export const RESERVED = '不能使用该名称'
export const BAD_NAME_CHAR = '用户名不能存在-_以外的符号'
export const LEADING_SYMBOL = '用户名请不要以符号开头'
export const BAD_PASSWORD_LENGTH = '请输入 6 - 42 位的密码'
export const BAD_PASSWORD_CHAR = '密码不能存在 . _ ! # - 以外的符号'
// The server's texts for the account forms that are no rule.
export const NAME_OR_PASSWORD_EMPTY = '名称或密码不能为空'
export const NAME_TAKEN = '该用户已存在'
// The client's own.
export const PASSWORDS_DIFFER = '两次输入的密码不一致'
export const NOTHING_CHANGED = '没有需要修改的内容'
// A new password of one's own needs the current one (the server's texts).
export const NEED_CURRENT = '请输入当前密码'
export const WRONG_CURRENT = '当前密码错误，请重新输入'

const encoder = new TextEncoder()

// Lengths count bytes of the UTF-8 text: one CJK ideograph counts 3.
export const utf8Length = (s: string): number => encoder.encode(s).length

// The blanks the server trims from both ends of every field (Unicode white space; not
// U+FEFF, which String.prototype.trim would also take).
const SPACE = '\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000'

export function trimSpace(s: string): string {
  const chars = Array.from(s)
  let start = 0
  let end = chars.length
  while (start < end && SPACE.includes(chars[start])) start++
  while (end > start && SPACE.includes(chars[end - 1])) end--
  return chars.slice(start, end).join('')
}

const isAlnum = (c: string) => /^[0-9a-zA-Z]$/.test(c)
// A lone surrogate is no character of either set, as an invalid byte is none on the server.
const passwordChar = (c: string) => isAlnum(c) || '._!#-'.includes(c)
const nameChar = (c: string) => {
  const cp = c.codePointAt(0) ?? 0
  return isAlnum(c) || (cp >= 0x4e00 && cp <= 0x9fa5) || c === '-' || c === '_'
}

// The password rule: '' when the password passes, else the rule's text.
export function passwordError(password: string): string {
  const n = utf8Length(password)
  if (n < 6 || n > 42) return BAD_PASSWORD_LENGTH
  if (!Array.from(password).every(passwordChar)) return BAD_PASSWORD_CHAR
  return ''
}

function nameRules(name: string, signIn: boolean): string {
  const n = utf8Length(name)
  if (n < 3) return TOO_SHORT
  if (n > 20) return TOO_LONG
  if (signIn) {
    const lower = name.toLowerCase()
    if (lower === 'null' || lower === '管理员') return RESERVED
  }
  if (!Array.from(name).every(nameChar)) return BAD_NAME_CHAR
  if (name.startsWith('-') || name.startsWith('_')) return LEADING_SYMBOL
  return ''
}

// The sign-in name rule; the reserved names apply to sign-in names only.
export const nameError = (name: string): string => nameRules(name, true)
export const displayNameError = (name: string): string => nameRules(name, false)

// --- the forms

export type FieldErrors<F extends string> = Partial<Record<F | 'form', string>>
export type Plan<T, F extends string> = { ok: true; change: T } | { ok: false; errors: FieldErrors<F> }

function plan<T, F extends string>(change: T, errors: FieldErrors<F>): Plan<T, F> {
  return Object.keys(errors).length ? { ok: false, errors } : { ok: true, change }
}

// A new password and its repetition, both trimmed as the server trims: '' for no change.
function newPassword<F extends string>(
  password: string,
  confirm: string,
  errors: FieldErrors<F | 'password' | 'confirm'>,
): string {
  const p = trimSpace(password)
  if (p === '') return ''
  const wrong = passwordError(p)
  if (wrong) errors.password = wrong
  if (trimSpace(confirm) !== p) errors.confirm = PASSWORDS_DIFFER
  return p
}

export interface OwnForm {
  displayName: string
  password: string
  confirm: string
  // The current password, asked for with a new one.
  current: string
}
export type OwnField = keyof OwnForm
export type OwnChange = { displayName?: string; oldPassword?: string; password?: string }

export function plannedChange(currentDisplayName: string, form: OwnForm): Plan<OwnChange, OwnField> {
  const change: OwnChange = {}
  const errors: FieldErrors<OwnField> = {}
  const name = trimSpace(form.displayName)
  if (name !== '' && name !== currentDisplayName) {
    const wrong = displayNameError(name)
    if (wrong) errors.displayName = wrong
    change.displayName = name
  }
  const password = newPassword(form.password, form.confirm, errors)
  if (password !== '') {
    change.password = password
    const current = trimSpace(form.current)
    if (current === '') errors.current = NEED_CURRENT
    else change.oldPassword = current
  }
  if (change.displayName === undefined && change.password === undefined) errors.form = NOTHING_CHANGED
  return plan(change, errors)
}

export interface AccountForm {
  name: string
  displayName: string
  password: string
  confirm: string
}
export type AccountField = keyof AccountForm

export function plannedCreate(form: AccountForm): Plan<{ name: string; displayName: string; password: string }, AccountField> {
  const errors: FieldErrors<AccountField> = {}
  const name = trimSpace(form.name)
  const displayName = trimSpace(form.displayName)
  const password = trimSpace(form.password)
  if (name === '') errors.name = NAME_OR_PASSWORD_EMPTY
  else if (nameError(name)) errors.name = nameError(name)
  // The server asks for a display name with the name rules: an empty one is too short.
  if (displayNameError(displayName)) errors.displayName = displayNameError(displayName)
  if (password === '') errors.password = NAME_OR_PASSWORD_EMPTY
  else newPassword(form.password, form.confirm, errors)
  return plan({ name, displayName, password }, errors)
}

export function plannedUpdate(
  id: number,
  current: { name?: string; displayName?: string },
  form: AccountForm,
): Plan<{ id: number; name?: string; displayName?: string; password?: string }, AccountField> {
  const change: { id: number; name?: string; displayName?: string; password?: string } = { id }
  const errors: FieldErrors<AccountField> = {}
  const name = trimSpace(form.name)
  const displayName = trimSpace(form.displayName)
  if (displayName !== '' && displayName !== (current.displayName ?? '')) {
    if (displayNameError(displayName)) errors.displayName = displayNameError(displayName)
    change.displayName = displayName
  }
  if (name !== '' && name !== (current.name ?? '')) {
    if (nameError(name)) errors.name = nameError(name)
    change.name = name
  }
  const password = newPassword(form.password, form.confirm, errors)
  if (password !== '') change.password = password
  if (change.name === undefined && change.displayName === undefined && change.password === undefined) {
    errors.form = NOTHING_CHANGED
  }
  return plan(change, errors)
}

// The field a refusal of the server belongs to. `sent` lists the fields of the request in
// the order the server checks them, with the rule it checks each by; a text of the name
// rules goes to the first such field (the server stops at the first failure).
export function answerField<F extends string>(
  msg: string,
  sent: ReadonlyArray<readonly [field: F, rule: 'name' | 'displayName' | 'password' | 'current']>,
): F | 'form' {
  const first = (want: (rule: string) => boolean) => sent.find(([, rule]) => want(rule))?.[0]
  let field: F | undefined
  if (msg === NEED_CURRENT || msg === WRONG_CURRENT) field = first((r) => r === 'current')
  else if (msg === NAME_TAKEN || msg === RESERVED) field = first((r) => r === 'name')
  else if (msg === BAD_PASSWORD_LENGTH || msg === BAD_PASSWORD_CHAR) field = first((r) => r === 'password')
  else if ([TOO_SHORT, TOO_LONG, BAD_NAME_CHAR, LEADING_SYMBOL].includes(msg)) {
    field = first((r) => r === 'name' || r === 'displayName')
  }
  return field ?? 'form'
}
