// The live pages in a real browser against the real server: the administrator adds, imports,
// edits and deletes live sources; every signed-in user browses the channels by group and
// plays an HLS stream made by ffmpeg, served from a second loopback server.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, callApi, DESKTOP, launchBrowser, newPage, PHONE, scenario, shot, signIn, startServer } from './harness.mjs'
import { makeHls, MARKUP_CHANNEL, startStreamServer } from './stream-fixture.mjs'

const USER = { name: 'watcher', password: 'watcher.pw1' }

// Overflow of the page beyond the screen's width.
const widerThanScreen = (page) =>
  page.evaluate(() => {
    const W = window.innerWidth
    const bad = []
    if (document.documentElement.scrollWidth > W) bad.push(`page ${document.documentElement.scrollWidth}`)
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect()
      if (r.width === 0 || r.height === 0) continue
      if (r.right > W + 1 || r.left < -1) {
        let clip = el.parentElement
        while (clip && getComputedStyle(clip).overflowX === 'visible') clip = clip.parentElement
        const c = clip?.getBoundingClientRect()
        if (!(c && c.left >= -1 && c.right <= W + 1)) bad.push(`${el.tagName.toLowerCase()}.${el.className}`)
      }
    }
    return bad.slice(0, 5)
  })

describe('live sources and channels in the browser', () => {
  let root
  let server
  let streams
  let browser
  let admin
  let adminToken
  const open = []
  const dialogs = []
  const pages = () => open.map((o) => o.page)

  async function fresh(screen = DESKTOP) {
    const o = await newPage(browser, screen)
    o.page.on('dialog', (d) => {
      dialogs.push(d.message())
      void d.dismiss()
    })
    open.push(o)
    return o
  }

  const api = (method, route, body, token = adminToken) => callApi(server.base, method, route, body, token)
  const row = (page, name) => page.locator(`[data-test=lives-table] tr[data-name="${name}"]`)

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-live-'))
    makeHls(path.join(root, 'hls'))
    streams = await startStreamServer(path.join(root, 'hls'))
    server = await startServer()
    const login = await api('POST', '/api/action/login', { username: 'admin', password: ADMIN_PASSWORD }, '')
    adminToken = login.data.token
    assert.equal((await api('POST', '/api/users/create', { ...USER, displayName: '观众' })).success, true)
    browser = await launchBrowser()
    admin = await fresh()
    await signIn(admin.page, server.base, 'admin', ADMIN_PASSWORD, '/web/medias/live')
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    assert.deepEqual(dialogs, [], 'a channel text was run as markup')
    await browser?.close()
    await server?.stop()
    await streams?.close()
    if (root) fs.rmSync(root, { recursive: true, force: true })
  })

  async function addSource(page, name, type, url) {
    await page.locator('[data-test=live-create]').click()
    const form = page.locator('[data-test=live-form]')
    await form.locator('[data-test=live-form-name] input').fill(name)
    await form.locator('[data-test=live-form-type]').click()
    await page.locator('.n-base-select-option', { hasText: new RegExp(`^${type}$`) }).click()
    await form.locator('[data-test=live-form-url] input').fill(url)
    await form.locator('[data-test=live-form-submit]').click()
    await row(page, name).waitFor()
  }

  test(
    'the administrator adds a source and imports it, with progress while it runs',
    scenario('live-import', pages, async () => {
      const { page } = admin
      await page.goto(server.base + '/web/medias/live')
      await page.getByText('还没有直播源').waitFor()

      // The URL parser's refusal reaches the address field, with its own text.
      await page.locator('[data-test=live-create]').click()
      const form = page.locator('[data-test=live-form]')
      await form.locator('[data-test=live-form-name] input').fill('坏地址')
      await form.locator('[data-test=live-form-url] input').fill('/srv/100%.m3u')
      await form.locator('[data-test=live-form-submit]').click()
      await form.locator('[data-test=live-form-url-item]').getByText('地址格式不正确').waitFor()
      await form.locator('[data-test=live-form-url-item]').getByText('parse "/srv/100%.m3u": invalid URL escape "%.m"').waitFor()
      await page.keyboard.press('Escape')

      await addSource(page, '测试直播源', 'm3u8', `${streams.base}/held.m3u`)
      const r = row(page, '测试直播源')
      assert.match(await r.innerText(), /m3u8[\s\S]*held\.m3u/)
      // The frame's menu has the new source at once.
      await page.locator('[data-test=side-menu]').getByText('直播', { exact: true }).click()
      await page.locator('[data-test=side-menu]').getByText('测试直播源').waitFor()

      await r.locator('[data-test=live-import]').click()
      await r.locator('[data-test=live-import-progress]').waitFor()
      assert.equal(await r.locator('[data-test=live-edit]').isDisabled(), true)
      assert.equal(await r.locator('[data-test=live-delete]').isDisabled(), true)
      await shot(page, 'live-sources-importing')
      await streams.release()
      await r.locator('[data-test=live-import-done]').getByText('已导入 4 个频道').waitFor()
      assert.equal(await r.locator('[data-test=live-edit]').isDisabled(), false)

      // An HTML page is no playlist: the reader's text, word for word, under the plain one.
      await addSource(page, '网页', 'm3u', `${streams.base}/page.html`)
      const bad = row(page, '网页')
      await bad.locator('[data-test=live-import]').click()
      const failure = bad.locator('[data-test=live-import-error]')
      await failure.getByText('内容不是 M3U 播放列表').waitFor()
      await failure.getByText('invalid m3u file format. Expected #EXTM3U file header').waitFor()
      await shot(page, 'live-sources-failed')
    }),
  )

  test(
    'the administrator edits and deletes a source, which keeps its channel list',
    scenario('live-edit', pages, async () => {
      const { page } = admin
      await page.goto(server.base + '/web/medias/live')
      const r = row(page, '网页')
      await r.locator('[data-test=live-edit]').click()
      const form = page.locator('[data-test=live-form]')
      await form.locator('[data-test=live-form-name] input').fill('网页二')
      await form.locator('[data-test=live-form-url] input').fill('')
      await form.locator('[data-test=live-form-submit]').click()
      const edited = row(page, '网页二')
      await edited.waitFor()
      assert.match(await edited.innerText(), /（空）/)
      const lives = await api('GET', '/api/lives')
      const saved = lives.data.find((l) => l.name === '网页二')
      assert.equal(saved.url, undefined)
      assert.equal(saved.type, 'm3u')

      await edited.locator('[data-test=live-delete]').click()
      const confirm = page.locator('.n-dialog')
      await confirm.getByText('已导入的频道列表仍会保留在服务器上').waitFor()
      await confirm.getByRole('button', { name: '删除' }).click()
      await edited.waitFor({ state: 'detached' })
      assert.equal((await api('GET', '/api/lives')).data.length, 1)
    }),
  )

  for (const [label, screen] of [
    ['1440×900', DESKTOP],
    ['390×844', PHONE],
  ]) {
    test(
      `a user plays a channel at ${label}`,
      scenario(`live-play-${label}`, pages, async () => {
        const user = await fresh(screen)
        const { page } = user
        const id = (await api('GET', '/api/lives')).data.find((l) => l.name === '测试直播源').id
        await signIn(page, server.base, USER.name, USER.password, `/web/live?id=${id}`)
        await page.locator('[data-test=live-channel]').first().waitFor()
        assert.deepEqual(await page.locator('[data-test=live-group-title] .group-name').allInnerTexts(), ['新闻', '体育', '未分组'])
        assert.deepEqual(await page.locator('[data-test=live-channel-name]').allInnerTexts(), [
          '测试直播',
          MARKUP_CHANNEL,
          '无跨域许可',
          '推流地址',
        ])
        // One logo loads; the missing one and the one that is no http(s) address show the placeholder.
        await page.waitForFunction(() => {
          const img = document.querySelector('[data-test=live-logo]')
          return img && img.complete && img.naturalWidth === 96
        })
        await page.waitForFunction(() => document.querySelectorAll('[data-test=live-logo-placeholder]').length === 3)
        assert.equal(await page.locator('[data-test=live-logo]').count(), 1)

        await page.locator('[data-test=live-channel]', { hasText: '测试直播' }).click()
        const player = page.locator('[data-test=live-player]')
        await page.waitForFunction(() => document.querySelector('[data-test=live-player]').dataset.manifest === '1')
        await page.waitForFunction(() => Number(document.querySelector('[data-test=live-player]').dataset.fragments) > 0)
        await page.waitForFunction(() => document.querySelector('[data-test=live-video]').currentTime > 0.5, null, { timeout: 20000 })
        assert.equal(await page.locator('[data-test=live-now]').innerText(), '测试直播')
        assert.deepEqual(await widerThanScreen(page), [])
        await shot(page, `live-playing-${label}`)

        // A stream whose host sends no CORS header cannot be loaded by the page.
        await page.locator('[data-test=live-channel]', { hasText: '无跨域许可' }).click()
        await player.locator('[data-test=live-play-error]').getByText('没有跨域许可').waitFor()
        await shot(page, `live-unreachable-${label}`)
        // rtmp: the address to copy.
        await page.locator('[data-test=live-channel]', { hasText: '推流地址' }).click()
        assert.equal(await player.locator('[data-test=live-address]').innerText(), 'rtmp://127.0.0.1/live/1')
        await shot(page, `live-rtmp-${label}`)
        // The markup channel plays its http address, cut before the "|".
        await page.locator('[data-test=live-channel]', { hasText: MARKUP_CHANNEL }).click()
        await page.waitForFunction(() => document.querySelector('[data-test=live-player]').dataset.manifest === '1')

        // The filter narrows by name.
        await page.locator('[data-test=live-filter] input').fill('跨域')
        assert.deepEqual(await page.locator('[data-test=live-channel-name]').allInnerTexts(), ['无跨域许可'])
        await shot(page, `live-filtered-${label}`)
        await user.context.close()
      }),
    )
  }

  test(
    'a source never imported says so, and a visitor without a session signs in and comes back',
    scenario('live-states', pages, async () => {
      const made = await api('POST', '/api/live/create', { name: '未导入', type: 'm3u', url: '/nowhere.m3u' })
      assert.equal(made.success, true)
      const id = (await api('GET', '/api/lives')).data.find((l) => l.name === '未导入').id
      const visitor = await fresh(PHONE)
      const { page } = visitor
      await page.goto(`${server.base}/web/live?id=${id}`)
      await page.waitForURL((u) => u.pathname === '/web/login')
      assert.equal(new URL(page.url()).searchParams.get('redirect'), `/live?id=${id}`)
      await page.locator('[data-test=login-name] input').fill(USER.name)
      await page.locator('[data-test=login-password] input').fill(USER.password)
      await page.locator('[data-test=login-submit]').click()
      await page.waitForURL((u) => u.pathname === '/web/live' && u.searchParams.get('id') === String(id))
      await page.locator('[data-test=live-not-imported]').getByText('还没有导入频道列表').waitFor()
      assert.deepEqual(await widerThanScreen(page), [])
      await shot(page, 'live-not-imported-phone')

      // The session ends while on the page: the next channel file sends the visitor to sign in.
      const token = (await (await visitor.context.request.get(server.base + '/api/user/token')).json()).data.token
      assert.ok(token)
      const other = (await api('GET', '/api/lives')).data.find((l) => l.name === '测试直播源').id
      await visitor.context.clearCookies()
      await page.locator('[data-test=live-source]').click()
      await page.locator('.n-base-select-option', { hasText: '测试直播源' }).click()
      await page.waitForURL((u) => u.pathname === '/web/login')
      assert.equal(new URL(page.url()).searchParams.get('redirect'), `/live?id=${other}`)
      await visitor.context.close()
    }),
  )

  test(
    'a playlist of thousands of channels is drawn a part at a time',
    scenario('live-many', pages, async () => {
      assert.equal((await api('POST', '/api/live/create', { name: '大列表', type: 'm3u', url: `${streams.base}/many.m3u` })).success, true)
      const id = (await api('GET', '/api/lives')).data.find((l) => l.name === '大列表').id
      assert.deepEqual(await api('POST', `/api/live/${id}/iptv`, {}), { success: true })
      const { page } = await fresh(DESKTOP)
      await signIn(page, server.base, USER.name, USER.password, `/web/live?id=${id}`)
      await page.locator('[data-test=live-channel]').first().waitFor()
      await page.getByText('共 3000 个频道').waitFor()
      const first = await page.locator('[data-test=live-channel]').count()
      assert.ok(first < 400, `${first} channels drawn at once`)
      // Scrolling to the end draws more.
      await page.locator('[data-test=live-channels] .more').scrollIntoViewIfNeeded()
      await page.waitForFunction((n) => document.querySelectorAll('[data-test=live-channel]').length > n, first)
      // Groups in the order they first appear: 分组 1 (channel 1), 分组 2, 分组 0.
      const titles = await page.locator('[data-test=live-group-title] .group-name').allInnerTexts()
      assert.equal(titles[0], '分组 1')
      await page.locator('[data-test=live-filter] input').fill('频道 2999')
      assert.deepEqual(await page.locator('[data-test=live-channel-name]').allInnerTexts(), ['频道 2999'])
      await page.locator('[data-test=live-filter] input').fill('')
      await page.locator('[data-test=live-group]').click()
      await page.locator('.n-base-select-option', { hasText: '分组 0（1000）' }).click()
      await page.getByText('共 1000 个频道').waitFor()
      assert.deepEqual(await page.locator('[data-test=live-group-title] .group-name').allInnerTexts(), ['分组 0'])
      await shot(page, 'live-many')
    }),
  )

  test(
    'the administrator pages fit a phone',
    scenario('live-admin-phone', pages, async () => {
      const phone = await fresh(PHONE)
      await signIn(phone.page, server.base, 'admin', ADMIN_PASSWORD, '/web/medias/live')
      await row(phone.page, '测试直播源').waitFor()
      assert.deepEqual(await widerThanScreen(phone.page), [])
      await shot(phone.page, 'live-sources-phone')
      await phone.page.locator('[data-test=live-create]').click()
      await phone.page.locator('[data-test=live-form]').waitFor()
      assert.deepEqual(await widerThanScreen(phone.page), [])
      await shot(phone.page, 'live-form-phone')
      await phone.context.close()
    }),
  )
})
