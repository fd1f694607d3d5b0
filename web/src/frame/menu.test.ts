import { describe, expect, it } from 'vitest'
import { activeMenuKey, menuEntries, menuPaths, menuTrail } from './menu'

describe('menu', () => {
  const admin = menuEntries({ admin: true, playLists: [], lives: [] })

  it('adds play lists and live sources as sub-entries, skipping records without an id', () => {
    const entries = menuEntries({
      admin: false,
      playLists: [{ id: 3, name: '通勤' }, { name: '坏记录' }, { id: 4 }],
      lives: [{ id: 9, name: '电视台' }],
    })
    const paths = menuPaths(entries)
    expect(paths).toContain('/music/list/3')
    expect(paths).toContain('/music/list/4')
    expect(paths).toContain('/live?id=9')
    expect(paths.filter((p) => p.startsWith('/music/list/'))).toHaveLength(2)
  })

  const active: Array<[string, string | null]> = [
    ['/', '/'],
    ['/users/list', '/users/list'],
    ['/movie/12', '/movie/local'],
    ['/tv/5', '/tv/local'],
    ['/music/local/7', '/music/local'],
    ['/music/list/99', '/music/list'],
    ['/manga/view/3', '/manga/local'],
    ['/search/abc', '/search/list'],
    ['/search/list/tv', '/search/list'],
    ['/user/info', null],
  ]
  it.each(active)('highlights %s as %s', (path, key) => {
    expect(activeMenuKey(path, admin)).toBe(key)
  })

  it('names the group of a page in the trail', () => {
    expect(menuTrail('/users/list', admin)).toEqual(['管理', '账号管理'])
    expect(menuTrail('/music/list', admin)).toEqual(['我的', '歌单', '全部歌单'])
    expect(menuTrail('/', admin)).toEqual(['首页'])
    expect(menuTrail(null, admin)).toEqual([])
  })
})
