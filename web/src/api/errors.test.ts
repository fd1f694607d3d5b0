import { describe, expect, it } from 'vitest'
import { ApiError } from './client'
import { explainError, explainMessage, FAILED } from './errors'

describe('explainMessage', () => {
  const table: Array<[string, string]> = [
    // an id in the page address
    ['strconv.ParseInt: parsing "abc": invalid syntax', '页面不存在'],
    ['strconv.ParseInt: parsing "99999999999999999999": value out of range', '页面不存在'],
    ['strconv.Atoi: parsing "x": invalid syntax', '页面不存在'],
    // a library or list
    ['record not found', '不存在，或没有共享给你'],
    ['not found', '文件或条目不存在'],
    ['not found ', '文件或条目不存在'],
    ['path is no media path', '这个路径不在媒体库中'],
    // the catalogue
    ['not found type', '没有这种类型的条目，请从上方选择类型'],
    ['not found media', '这个媒体库不存在，或没有共享给你'],
    ['not found your media', '这个条目所在的媒体库没有共享给你'],
    ['parsing time "19" as "2006": cannot parse "19" as "2006"', '年份应为四位数字'],
    ['database is locked', '资料库正忙（可能正在索引），请稍后再试'],
    ['open /media/films/x: permission denied', '服务器无法读取这个文件夹'],
    ['open /媒体/电影: permission denied', '服务器无法读取这个文件夹'],
    ['readdir /srv/a: permission denied', '服务器无法读取这个文件夹'],
    ['open /media/music: no such file or directory', '文件夹不存在，可能已被移动或删除'],
    ['open /媒体/电影: no such file or directory', '文件夹不存在，可能已被移动或删除'],
    // the guards, as they are
    ['请先登录', '请先登录'],
    ['没有权限', '没有权限'],
    // texts the API words for people, as they are
    ['账号或密码错误', '账号或密码错误'],
    ['用户名不能存在-_以外的符号', '用户名不能存在-_以外的符号'],
    ['请输入 6 - 42 位的密码', '请输入 6 - 42 位的密码'],
    ['密码不能存在 . _ ! # - 以外的符号', '密码不能存在 . _ ! # - 以外的符号'],
    ['该歌单已存在', '该歌单已存在'],
    ['请求失败（HTTP 404）', '请求失败（HTTP 404）'],
    // anything else
    ['stat /srv/a: not a directory', FAILED],
    ['not implemented', FAILED],
    ['not found cover', FAILED],
    ['record not found.', FAILED],
    ['unexpected end of JSON input', FAILED],
    ['http: named cookie not present', FAILED],
    ['', FAILED],
    ['   ', FAILED],
  ]
  it.each(table)('%j shows %j', (msg, shown) => {
    expect(explainMessage(msg).text).toBe(shown)
  })

  it('keeps the text as given for the details', () => {
    expect(explainMessage('record not found')).toEqual({ text: '不存在，或没有共享给你', raw: 'record not found' })
    expect(explainMessage('not implemented')).toEqual({ text: FAILED, raw: 'not implemented' })
    expect(explainMessage('  ')).toEqual({ text: FAILED, raw: '' })
  })
})

describe('explainError', () => {
  it('reads API refusals, client failures and script errors alike', () => {
    expect(explainError(new ApiError('record not found', 'api')).text).toBe('不存在，或没有共享给你')
    expect(explainError(new ApiError('无法连接服务器，请检查网络', 'network')).text).toBe('无法连接服务器，请检查网络')
    expect(explainError(new TypeError("Cannot read properties of undefined (reading 'x')"))).toEqual({
      text: FAILED,
      raw: "Cannot read properties of undefined (reading 'x')",
    })
    expect(explainError('not found')).toEqual({ text: '文件或条目不存在', raw: 'not found' })
    expect(explainError(undefined)).toEqual({ text: FAILED, raw: '' })
  })
})
