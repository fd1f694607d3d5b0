import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { makeRouter } from './router'
import { menuEntries, menuPaths } from './frame/menu'
import { clearUser } from './shared/session'

// Every client page the server's index page must lead to: [path, inside the frame, admin only].
const pages: Array<[string, boolean, boolean]> = [
  ['/', true, false],
  ['/tv/local', true, false],
  ['/tv/12', true, false],
  ['/movie/local', true, false],
  ['/movie/12', true, false],
  ['/music/local', true, false],
  ['/music/local/3', true, false],
  ['/music/list', true, false],
  ['/music/list/3', true, false],
  ['/manga/local', true, false],
  ['/manga/4', true, false],
  ['/manga/view/4', false, false],
  ['/search/list', true, false],
  ['/search/list/movie', true, false],
  ['/search/abcdEFGH12345678', true, false],
  ['/settings/meta', true, true],
  ['/settings/encodingsettings', true, true],
  ['/settings/scrape', true, true],
  ['/user/info', true, false],
  ['/files', true, true],
  ['/medias/list', true, true],
  ['/medias/subscription', true, true],
  ['/medias/live', true, true],
  ['/users/list', true, true],
  ['/cloud', true, false],
  ['/logs', true, true],
  ['/live', false, false],
  ['/login', false, false],
]

describe('client routes', () => {
  const router = makeRouter(createMemoryHistory())

  it.each(pages)('%s', (path, framed, admin) => {
    const r = router.resolve(path)
    expect(r.name).not.toBe('unknown')
    expect(r.matched.length).toBe(framed ? 2 : 1)
    expect(Boolean(r.meta.admin)).toBe(admin)
    expect(r.meta.title).toBeTruthy()
  })

  it('sends unknown paths home', () => {
    for (const p of ['/nowhere', '/nowhere/deep', '/users', '/settings']) {
      expect(router.resolve(p).name).toBe('unknown')
    }
  })

  it('keeps the menus in step with the pages', () => {
    const admin = new Set(pages.filter(([, , a]) => a).map(([p]) => p))
    const plain = menuPaths(menuEntries({ admin: false, playLists: [], lives: [] }))
    const full = menuPaths(menuEntries({ admin: true, playLists: [], lives: [] }))
    for (const p of plain) expect(admin.has(p), `${p} is an administrator page`).toBe(false)
    for (const p of admin) expect(full, `${p} has no menu entry`).toContain(p)
    for (const p of full) expect(router.resolve(p).name, p).not.toBe('unknown')
  })
})

describe('navigation guard', () => {
  const fetchMock = vi.fn()
  let user: object | null = null

  beforeEach(() => {
    clearUser()
    vi.stubGlobal('fetch', fetchMock)
    fetchMock.mockImplementation(async (url: string) => {
      const body =
        url === '/api/user' && user ? { success: true, data: { user } } : { code: -1, msg: '请先登录' }
      return new Response(JSON.stringify(body), { status: 200 })
    })
  })
  afterEach(() => vi.unstubAllGlobals())

  async function visit(path: string) {
    const router = makeRouter(createMemoryHistory())
    await router.push(path)
    return router.currentRoute.value
  }

  it('sends a visitor without a session to sign in, remembering the page', async () => {
    user = null
    const r = await visit('/users/list?x=1')
    expect(r.path).toBe('/login')
    expect(r.query.redirect).toBe('/users/list?x=1')
  })

  it('keeps an ordinary account off administrator pages', async () => {
    user = { id: 2, name: 'bob' }
    expect((await visit('/users/list')).path).toBe('/')
    expect((await visit('/user/info')).path).toBe('/user/info')
  })

  it('lets an administrator in', async () => {
    user = { id: 1, name: 'admin', level: 'admin' }
    expect((await visit('/users/list')).path).toBe('/users/list')
  })
})
