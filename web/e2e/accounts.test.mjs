// Signing in and out, the frame of menus for both kinds of account, one's own account and
// account administration, in a real browser against the real server.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, apiGet, launchBrowser, newPage, scenario, shot, signIn, startServer } from './harness.mjs'

// Administrator routes an ordinary account's pages must never call.
const ADMIN_API = /^\/api\/(users|medias?|option|system|file|live\/(create|\d+$))/

describe('accounts in the browser', () => {
  let server
  let browser
  let admin // the administrator's page, signed in once
  let alice // the ordinary account's page
  const open = []

  const pages = () => open.map((o) => o.page)
  async function fresh() {
    const o = await newPage(browser)
    open.push(o)
    return o
  }
  // The sign-in page, optionally with the page it leads back to.
  const atLogin = (page, redirect) =>
    page.waitForURL((u) => u.pathname === '/web/login' && (redirect === undefined || u.searchParams.get('redirect') === redirect))
  const menu = (page) => page.locator('[data-test=side-menu]')
  const row = (page, name) => page.locator(`[data-test=users-table] tr[data-name="${name}"]`)

  before(async () => {
    server = await startServer()
    browser = await launchBrowser()
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    await browser?.close()
    await server?.stop()
  })

  test(
    'a wrong password shows the server message and sets no cookie',
    scenario('wrong-password', pages, async () => {
      const { page, context } = await fresh()
      await page.goto(server.base + '/')
      await atLogin(page)
      await page.locator('[data-test=login-name] input').fill('admin')
      await page.locator('[data-test=login-password] input').fill('not-the-password')
      await page.locator('[data-test=login-submit]').click()
      await assert.doesNotReject(page.locator('[data-test=login-error]').getByText('账号或密码错误').waitFor())
      assert.match(page.url(), /\/web\/login/)
      assert.equal((await context.cookies()).find((c) => c.name === 'auth'), undefined)
      await shot(page, 'login-wrong-password')
    }),
  )

  test(
    'a deep link signed out leads to sign-in and back, and the frame shows the administrator',
    scenario('admin-sign-in', pages, async () => {
      admin = await fresh()
      const { page, context } = admin
      await page.goto(server.base + '/web/users/list')
      await atLogin(page, '/users/list')
      await page.locator('[data-test=login-name] input').fill(' admin ')
      await page.locator('[data-test=login-password] input').fill(ADMIN_PASSWORD)
      await page.locator('[data-test=login-submit]').click()
      await page.waitForURL(server.base + '/web/users/list')
      await row(page, 'admin').waitFor()

      const cookie = (await context.cookies()).find((c) => c.name === 'auth')
      assert.ok(cookie, 'the sign-in set the auth cookie')
      assert.equal(cookie.httpOnly, true)
      assert.equal(cookie.path, '/')

      assert.equal(await page.locator('[data-test=user-name]').innerText(), '管理员')
      for (const entry of ['账号管理', '媒体库', '系统日志', '元数据设置']) {
        await assert.doesNotReject(menu(page).getByText(entry, { exact: true }).waitFor(), entry)
      }
      await shot(page, 'admin-users')

      await page.goto(server.base + '/web/')
      await page.locator('[data-test=stat-memory]').waitFor()
      await shot(page, 'admin-dashboard')
    }),
  )

  test(
    'an unknown path goes home and a deep link survives a reload',
    scenario('routing', pages, async () => {
      const { page } = admin
      await page.goto(server.base + '/web/nowhere/deep')
      await page.waitForURL(server.base + '/web/')
      await page.goto(server.base + '/web/settings/scrape')
      await page.getByRole('heading', { name: '目录规范' }).waitFor()
      await page.reload()
      await page.getByRole('heading', { name: '目录规范' }).waitFor()
      assert.equal(new URL(page.url()).pathname, '/web/settings/scrape')
      await shot(page, 'scrape-help')
    }),
  )

  test(
    'the administrator creates an account that signs in without administrator entries',
    scenario('create-account', pages, async () => {
      const { page } = admin
      await page.goto(server.base + '/web/users/list')
      await page.locator('[data-test=user-create]').click()
      const form = page.locator('[data-test=user-form]')
      await form.locator('[data-test=form-name] input').fill('alice')
      await form.locator('[data-test=form-password] input').fill('alice.pw1')
      await form.locator('[data-test=form-confirm] input').fill('alice.pw1')
      // The server refuses an account without a display name by the name rules, so the
      // dialog says so under the field before sending.
      await form.locator('[data-test=form-submit]').click()
      await form.locator('[data-test=form-display-name-item]').getByText('用户名至少3位').waitFor()
      await form.locator('[data-test=form-display-name] input').fill('爱丽丝')
      await form.locator('[data-test=form-submit]').click()
      await row(page, 'alice').waitFor()
      assert.match(await row(page, 'alice').innerText(), /爱丽丝[\s\S]*普通用户/)

      // The same name again: the server's refusal reaches the dialog.
      await page.locator('[data-test=user-create]').click()
      await form.locator('[data-test=form-name] input').fill('alice')
      await form.locator('[data-test=form-display-name] input').fill('另一个')
      await form.locator('[data-test=form-password] input').fill('alice.pw1')
      await form.locator('[data-test=form-confirm] input').fill('alice.pw1')
      await form.locator('[data-test=form-submit]').click()
      await form.locator('[data-test=form-name-item]').getByText('该用户已存在').waitFor()
      await shot(page, 'create-account-taken')
      await page.keyboard.press('Escape')

      alice = await fresh()
      const calls = []
      alice.page.on('request', (r) => calls.push(new URL(r.url()).pathname))
      await signIn(alice.page, server.base, 'alice', 'alice.pw1')
      assert.equal(await alice.page.locator('[data-test=user-name]').innerText(), '爱丽丝')
      await menu(alice.page).getByText('电影', { exact: true }).waitFor()
      assert.equal(await menu(alice.page).getByText('账号管理', { exact: true }).count(), 0)
      assert.equal(await menu(alice.page).getByText('媒体库', { exact: true }).count(), 0)
      await alice.page.getByText('欢迎回来').waitFor()
      await shot(alice.page, 'user-welcome')

      await alice.page.goto(server.base + '/web/users/list')
      await alice.page.waitForURL(server.base + '/web/')
      assert.deepEqual(
        calls.filter((p) => ADMIN_API.test(p)),
        [],
        'an ordinary account called administrator routes',
      )
    }),
  )

  test(
    'the administrator changes an account',
    scenario('change-account', pages, async () => {
      const { page } = admin
      await page.goto(server.base + '/web/users/list')
      await row(page, 'alice').locator('[data-test=user-edit]').click()
      const form = page.locator('[data-test=user-form]')
      await form.locator('[data-test=form-display-name] input').fill('小爱')
      await form.locator('[data-test=form-submit]').click()
      await row(page, 'alice').getByText('小爱').waitFor()

      // A name breaking the rules: the rule's own message, under the name.
      await row(page, 'alice').locator('[data-test=user-edit]').click()
      await form.locator('[data-test=form-name] input').fill('_alice')
      await form.locator('[data-test=form-submit]').click()
      await form.locator('[data-test=form-name-item]').getByText('用户名请不要以符号开头').waitFor()
      await page.keyboard.press('Escape')
      await row(page, 'alice').waitFor()
    }),
  )

  test(
    'own account: a new display name keeps the session, a new password ends it',
    scenario('own-account', pages, async () => {
      const { page, context } = alice
      await page.goto(server.base + '/web/user/info')
      await page.locator('[data-test=info-name]').getByText('alice').waitFor()
      await page.locator('[data-test=info-display-name] input').fill('爱丽丝二号')
      await page.locator('[data-test=info-save]').click()
      await page.locator('[data-test=user-name]').getByText('爱丽丝二号').waitFor()
      assert.equal(new URL(page.url()).pathname, '/web/user/info')
      await shot(page, 'own-account')

      const before = (await context.cookies()).find((c) => c.name === 'auth')
      assert.ok(before)
      await page.locator('[data-test=info-password] input').fill('alice.pw2')
      await page.locator('[data-test=info-confirm] input').fill('alice.pw2')
      // Without the current password, or with a wrong one, nothing changes.
      await page.locator('[data-test=info-save]').click()
      await page.locator('[data-test=info-current-item]').getByText('请输入当前密码').waitFor()
      await page.locator('[data-test=info-current] input').fill('not-alice')
      await page.locator('[data-test=info-save]').click()
      await page.locator('[data-test=info-current-item]').getByText('当前密码错误，请重新输入').waitFor()
      assert.equal(new URL(page.url()).pathname, '/web/user/info')
      await shot(page, 'own-account-current-password')
      const wide = page.viewportSize()
      await page.setViewportSize({ width: 390, height: 844 })
      await shot(page, 'own-account-current-password-phone')
      await page.setViewportSize(wide)
      await page.locator('[data-test=info-current] input').fill('alice.pw1')
      await page.locator('[data-test=info-save]').click()
      await atLogin(page)
      assert.equal((await context.cookies()).find((c) => c.name === 'auth'), undefined)

      // The old token stopped working everywhere, not only in this browser.
      const old = await fetch(server.base + '/api/user', { headers: { Cookie: `auth=${before.value}` } })
      assert.deepEqual(await old.json(), { code: -1, msg: '请先登录' })

      await signIn(page, server.base, 'alice', 'alice.pw2')
      assert.equal(await page.locator('[data-test=user-name]').innerText(), '爱丽丝二号')
    }),
  )

  test(
    'signing out removes the cookie',
    scenario('sign-out', pages, async () => {
      const { page, context } = alice
      await page.locator('[data-test=user-menu]').click()
      await page.getByText('退出登录').click()
      await atLogin(page)
      assert.equal((await context.cookies()).find((c) => c.name === 'auth'), undefined)
      await page.goto(server.base + '/web/user/info')
      await atLogin(page, '/user/info')
    }),
  )

  test(
    "deleting an account ends that account's session",
    scenario('delete-account', pages, async () => {
      await signIn(alice.page, server.base, 'alice', 'alice.pw2')

      const { page } = admin
      await page.goto(server.base + '/web/users/list')
      const dialog = page.locator('.n-dialog')

      // The administrator's own row warns twice: it is this session and the last administrator.
      await row(page, 'admin').locator('[data-test=user-delete]').click()
      await dialog.getByText('这是您当前登录的账号').waitFor()
      await dialog.getByText('这是最后一个管理员账号').waitFor()
      await shot(page, 'delete-self-warning')
      await dialog.getByRole('button', { name: '取消' }).click()
      await dialog.waitFor({ state: 'detached' })

      await row(page, 'alice').locator('[data-test=user-delete]').click()
      assert.equal(await dialog.getByText('最后一个管理员').count(), 0)
      await dialog.getByText('确定要删除账号「alice」吗').waitFor()
      await dialog.getByRole('button', { name: '删除' }).click()
      await row(page, 'alice').waitFor({ state: 'detached' })
      await row(page, 'admin').waitFor()
      assert.equal((await apiGet(admin.context, server.base, '/api/users')).data.total, 1)

      await alice.page.goto(server.base + '/web/user/info')
      await atLogin(alice.page)
      await shot(page, 'after-delete')
    }),
  )
})
