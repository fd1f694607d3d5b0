import { describe, expect, it } from 'vitest'
import { plannedChange, plannedCreate, plannedUpdate } from './account'

describe('plannedChange (own account)', () => {
  const cases: Array<[string, string, { displayName: string; password: string; confirm: string }, unknown]> = [
    ['new display name, trimmed', '管理员', { displayName: '  新名字 ', password: '', confirm: '' }, { ok: true, change: { displayName: '新名字' } }],
    ['unchanged display name is not sent', '管理员', { displayName: '管理员', password: 'abcdef', confirm: 'abcdef' }, { ok: true, change: { password: 'abcdef' } }],
    ['nothing changed', '管理员', { displayName: '管理员 ', password: '', confirm: '' }, { ok: false, error: '没有需要修改的内容' }],
    ['blank display name is no change', '管理员', { displayName: '   ', password: '', confirm: '' }, { ok: false, error: '没有需要修改的内容' }],
    ['passwords differ', '管理员', { displayName: '', password: 'abcdef', confirm: 'abcdeg' }, { ok: false, error: '两次输入的密码不一致' }],
    ['both', 'a', { displayName: 'bbb', password: 'x.y_z!', confirm: 'x.y_z!' }, { ok: true, change: { displayName: 'bbb', password: 'x.y_z!' } }],
  ]
  it.each(cases)('%s', (_, current, form, want) => {
    expect(plannedChange(current, form)).toEqual(want)
  })
})

describe('plannedCreate', () => {
  const cases: Array<[string, { name: string; displayName: string; password: string; confirm: string }, unknown]> = [
    ['complete', { name: 'alice', displayName: '爱丽丝', password: 'secret', confirm: 'secret' }, { ok: true, change: { name: 'alice', displayName: '爱丽丝', password: 'secret' } }],
    ['no name', { name: ' ', displayName: 'x', password: 'secret', confirm: 'secret' }, { ok: false, error: '请填写账号和密码' }],
    ['no password', { name: 'alice', displayName: 'x', password: '', confirm: '' }, { ok: false, error: '请填写账号和密码' }],
    ['no display name (the server would refuse it)', { name: 'alice', displayName: '  ', password: 'secret', confirm: 'secret' }, { ok: false, error: '请填写显示名称' }],
    ['passwords differ', { name: 'alice', displayName: 'x', password: 'secret', confirm: 'secreT' }, { ok: false, error: '两次输入的密码不一致' }],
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
    ['cleared fields are no change', { name: '', displayName: '', password: '', confirm: '' }, { ok: false, error: '没有需要修改的内容' }],
    ['nothing changed', { name: 'alice', displayName: '爱丽丝', password: '', confirm: '' }, { ok: false, error: '没有需要修改的内容' }],
    ['passwords differ', { name: 'alice', displayName: '爱丽丝', password: 'secret', confirm: '' }, { ok: false, error: '两次输入的密码不一致' }],
  ]
  it.each(cases)('%s', (_, form, want) => {
    expect(plannedUpdate(7, current, form)).toEqual(want)
  })
})
