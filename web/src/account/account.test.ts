import { describe, expect, it } from 'vitest'
import {
  answerField,
  BAD_NAME_CHAR,
  BAD_PASSWORD_CHAR,
  BAD_PASSWORD_LENGTH,
  displayNameError,
  LEADING_SYMBOL,
  NAME_OR_PASSWORD_EMPTY,
  NAME_TAKEN,
  NEED_CURRENT,
  nameError,
  NOTHING_CHANGED,
  passwordError,
  PASSWORDS_DIFFER,
  plannedChange,
  plannedCreate,
  plannedUpdate,
  RESERVED,
  TOO_LONG,
  TOO_SHORT,
  WRONG_CURRENT,
  trimSpace,
  utf8Length,
} from './account'

describe('the name and password rules, as the server has them', () => {
  const passwords: Array<[string, string]> = [
    ['abcdef', ''],
    ['abcde', BAD_PASSWORD_LENGTH],
    ['a'.repeat(42), ''],
    ['a'.repeat(43), BAD_PASSWORD_LENGTH],
    ['ab cdef', BAD_PASSWORD_CHAR],
    ['x.y_z!#-9A', ''],
    ['abc@def', BAD_PASSWORD_CHAR],
    // bytes, not characters: two ideographs are 6 bytes, so the length passes and the
    // character test answers
    ['密码', BAD_PASSWORD_CHAR],
    ['密', BAD_PASSWORD_LENGTH],
    ['', BAD_PASSWORD_LENGTH],
  ]
  it.each(passwords)('password %j: %j', (p, want) => expect(passwordError(p)).toBe(want))

  const names: Array<[string, string, string]> = [
    // [name, as a sign-in name, as a display name]
    ['abc', '', ''],
    ['a'.repeat(20), '', ''],
    ['a'.repeat(21), TOO_LONG, TOO_LONG],
    ['甲', '', ''], // 3 bytes
    ['甲乙丙丁戊己', '', ''], // 18 bytes
    ['甲乙丙丁戊己庚', TOO_LONG, TOO_LONG], // 21 bytes
    ['ab', TOO_SHORT, TOO_SHORT],
    ['', TOO_SHORT, TOO_SHORT],
    ['NULL', RESERVED, ''],
    ['Null', RESERVED, ''],
    ['null', RESERVED, ''],
    ['管理员', RESERVED, ''],
    ['_abc', LEADING_SYMBOL, LEADING_SYMBOL],
    ['-abc', LEADING_SYMBOL, LEADING_SYMBOL],
    ['a.bc', BAD_NAME_CHAR, BAD_NAME_CHAR],
    ['_a.b', BAD_NAME_CHAR, BAD_NAME_CHAR], // the character test comes first
    ['a b', BAD_NAME_CHAR, BAD_NAME_CHAR],
    ['ab-_9', '', ''],
    ['龥ab', '', ''], // U+9FA5, the last ideograph allowed
    ['鿦ab', BAD_NAME_CHAR, BAD_NAME_CHAR], // U+9FA6
    ['㐀ab', BAD_NAME_CHAR, BAD_NAME_CHAR], // extension A, U+3400
    ['𠀀a', BAD_NAME_CHAR, BAD_NAME_CHAR], // extension B, 4 bytes
    ['\ud800ab', BAD_NAME_CHAR, BAD_NAME_CHAR], // a lone surrogate, as an invalid byte
    ['ａｂｃ', BAD_NAME_CHAR, BAD_NAME_CHAR], // full-width letters
  ]
  it.each(names)('name %j: %j as a sign-in name, %j as a display name', (n, signIn, display) => {
    expect(nameError(n)).toBe(signIn)
    expect(displayNameError(n)).toBe(display)
  })

  it('counts UTF-8 bytes and trims the blanks the server trims', () => {
    expect([utf8Length('abc'), utf8Length('甲'), utf8Length('𠀀'), utf8Length('é')]).toEqual([3, 3, 4, 2])
    expect(trimSpace(' \t\u3000\u00a0\u0085 名字 \u2028\n')).toBe('名字')
    expect(trimSpace('\ufeffabc')).toBe('\ufeffabc') // the server keeps a byte-order mark
    expect(trimSpace('a b')).toBe('a b')
    expect(trimSpace('   ')).toBe('')
  })
})

describe('plannedChange (own account)', () => {
  const cases: Array<[string, string, { displayName: string; password: string; confirm: string; current: string }, unknown]> = [
    ['new display name, trimmed', '管理员', { displayName: '  新名字 ', password: '', confirm: '', current: '' }, { ok: true, change: { displayName: '新名字' } }],
    ['unchanged display name is not sent', '管理员', { displayName: '管理员', password: 'abcdef', confirm: 'abcdef', current: 'old-pw' }, { ok: true, change: { oldPassword: 'old-pw', password: 'abcdef' } }],
    ['nothing changed', '管理员', { displayName: '管理员 ', password: '', confirm: '', current: '' }, { ok: false, errors: { form: NOTHING_CHANGED } }],
    ['blank display name is no change', '管理员', { displayName: '   ', password: '', confirm: '', current: '' }, { ok: false, errors: { form: NOTHING_CHANGED } }],
    ['blank password is no change', '管理员', { displayName: '', password: '   ', confirm: '', current: 'old-pw' }, { ok: false, errors: { form: NOTHING_CHANGED } }],
    ['passwords differ', '管理员', { displayName: '', password: 'abcdef', confirm: 'abcdeg', current: 'old-pw' }, { ok: false, errors: { confirm: PASSWORDS_DIFFER } }],
    ['the password as the server keeps it', 'x', { displayName: '', password: ' abcdef ', confirm: 'abcdef', current: ' old-pw ' }, { ok: true, change: { oldPassword: 'old-pw', password: 'abcdef' } }],
    ['both', 'a', { displayName: 'bbb', password: 'x.y_z!', confirm: 'x.y_z!', current: 'old-pw' }, { ok: true, change: { displayName: 'bbb', oldPassword: 'old-pw', password: 'x.y_z!' } }],
    ['a new password needs the current one', 'a', { displayName: '', password: 'abcdef', confirm: 'abcdef', current: '  ' }, { ok: false, errors: { current: NEED_CURRENT } }],
    ['a display name alone needs none', 'a', { displayName: 'bbb', password: '', confirm: '', current: '' }, { ok: true, change: { displayName: 'bbb' } }],
    [
      'every field says what is wrong at once',
      'a',
      { displayName: 'b', password: 'abc', confirm: 'abd', current: 'old-pw' },
      { ok: false, errors: { displayName: TOO_SHORT, password: BAD_PASSWORD_LENGTH, confirm: PASSWORDS_DIFFER } },
    ],
    ['a reserved name is a display name', 'a', { displayName: 'NULL', password: '', confirm: '', current: '' }, { ok: true, change: { displayName: 'NULL' } }],
  ]
  it.each(cases)('%s', (_, current, form, want) => {
    expect(plannedChange(current, form)).toEqual(want)
  })
})

describe('plannedCreate', () => {
  const cases: Array<[string, { name: string; displayName: string; password: string; confirm: string }, unknown]> = [
    ['complete', { name: ' alice ', displayName: '爱丽丝', password: 'secret', confirm: 'secret' }, { ok: true, change: { name: 'alice', displayName: '爱丽丝', password: 'secret' } }],
    ['no name', { name: ' ', displayName: 'xyz', password: 'secret', confirm: 'secret' }, { ok: false, errors: { name: NAME_OR_PASSWORD_EMPTY } }],
    ['no password', { name: 'alice', displayName: 'xyz', password: '', confirm: '' }, { ok: false, errors: { password: NAME_OR_PASSWORD_EMPTY } }],
    // The server checks the display name with the name rules, an empty one included.
    ['no display name', { name: 'alice', displayName: '  ', password: 'secret', confirm: 'secret' }, { ok: false, errors: { displayName: TOO_SHORT } }],
    ['passwords differ', { name: 'alice', displayName: 'xyz', password: 'secret', confirm: 'secreT' }, { ok: false, errors: { confirm: PASSWORDS_DIFFER } }],
    ['a reserved sign-in name', { name: '管理员', displayName: '管理员', password: 'secret', confirm: 'secret' }, { ok: false, errors: { name: RESERVED } }],
    [
      'all at once',
      { name: '_x', displayName: 'a.bc', password: 'sec ret', confirm: '' },
      { ok: false, errors: { name: TOO_SHORT, displayName: BAD_NAME_CHAR, password: BAD_PASSWORD_CHAR, confirm: PASSWORDS_DIFFER } },
    ],
  ]
  it.each(cases)('%s', (_, form, want) => {
    expect(plannedCreate(form)).toEqual(want)
  })
})

describe('plannedUpdate', () => {
  const current = { name: 'alice', displayName: '爱丽丝' }
  const cases: Array<[string, { name: string; displayName: string; password: string; confirm: string }, unknown]> = [
    ['rename only', { name: 'alice2', displayName: '爱丽丝', password: '', confirm: '' }, { ok: true, change: { id: 7, name: 'alice2' } }],
    ['password only', { name: 'alice', displayName: '爱丽丝', password: 'secret', confirm: 'secret' }, { ok: true, change: { id: 7, password: 'secret' } }],
    ['display name only, trimmed', { name: 'alice', displayName: ' 小爱 ', password: '', confirm: '' }, { ok: true, change: { id: 7, displayName: '小爱' } }],
    ['cleared fields are no change', { name: '', displayName: '', password: '', confirm: '' }, { ok: false, errors: { form: NOTHING_CHANGED } }],
    ['nothing changed', { name: 'alice', displayName: '爱丽丝', password: '', confirm: '' }, { ok: false, errors: { form: NOTHING_CHANGED } }],
    ['passwords differ', { name: 'alice', displayName: '爱丽丝', password: 'secret', confirm: '' }, { ok: false, errors: { confirm: PASSWORDS_DIFFER } }],
    ['a name breaking the rules', { name: '_alice', displayName: '爱丽丝', password: '', confirm: '' }, { ok: false, errors: { name: LEADING_SYMBOL } }],
    ['an unchanged name is not checked again', { name: 'alice', displayName: 'x', password: '', confirm: '' }, { ok: false, errors: { displayName: TOO_SHORT } }],
  ]
  it.each(cases)('%s', (_, form, want) => {
    expect(plannedUpdate(7, current, form)).toEqual(want)
  })
})

describe('answerField', () => {
  const create = [['name', 'name'], ['displayName', 'displayName'], ['password', 'password']] as const
  const own = [['password', 'password'], ['displayName', 'displayName']] as const
  const ownWithCurrent = [['current', 'current'], ['password', 'password'], ['displayName', 'displayName']] as const
  const table: Array<[string, ReadonlyArray<readonly [string, 'name' | 'displayName' | 'password' | 'current']>, string]> = [
    [NEED_CURRENT, ownWithCurrent, 'current'],
    [WRONG_CURRENT, ownWithCurrent, 'current'],
    [TOO_SHORT, ownWithCurrent, 'displayName'],
    [WRONG_CURRENT, own, 'form'],
    [NAME_TAKEN, create, 'name'],
    [RESERVED, create, 'name'],
    [TOO_SHORT, create, 'name'],
    [BAD_NAME_CHAR, own, 'displayName'],
    [BAD_PASSWORD_CHAR, own, 'password'],
    [BAD_PASSWORD_LENGTH, create, 'password'],
    [NAME_TAKEN, own, 'form'],
    ['没有需要更新的', own, 'form'],
    ['record not found', create, 'form'],
  ]
  it.each(table)('%j goes under %#', (msg, sent, want) => {
    expect(answerField(msg, sent)).toBe(want)
  })
})
