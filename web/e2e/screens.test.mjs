// The client on a phone (390×844) and a desktop (1440×900) at the edges: no page wider than
// the screen, the menu as a drawer, the music bar's controls, the reader's page inside the
// window, sessions that end under the visitor, failures in plain words, the form rules, the
// keyboard, the loading state, and how the client's files are cached.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import zlib from 'node:zlib'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, callApi, DESKTOP, launchBrowser, newPage, PHONE, scenario, shot, signIn, startServer } from './harness.mjs'
import { image, LIB, makeLibraries } from './library-fixture.mjs'

const USER = { name: 'phoneuser', password: 'phone.pw1', displayName: '手机用户' }
const LONG_EPISODES = [
  'Demo.Show.S01E01.The.Very.Long.Title.Of.The.First.Episode.1080p',
  'Demo.Show.S01E02.Another.Rather.Long.Episode.Title.Here.1080p',
]
const LONG_TRACK = '03 一首名字很长很长的歌曲 A Song With A Really Long Name'
// Texts of the API and the browser that must never be all a page says.
const RAW = ['record not found', 'strconv.', 'not found', 'path is no media path', 'permission denied', 'not implemented', 'undefined', 'NaN']

// Elements sticking out of the screen, and sideways scrolling where none is meant: only the
// folder-tree drawings and a row of season tabs may scroll sideways.
function overflow(page) {
  return page.evaluate(() => {
    const W = window.innerWidth
    const bad = []
    const name = (el) =>
      `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}`
    if (document.documentElement.scrollWidth > W) bad.push(`the page is ${document.documentElement.scrollWidth} px wide`)
    const intended = 'pre, .n-tabs-nav-scroll-wrapper, .n-tabs-nav-scroll-content'
    for (const el of document.body.querySelectorAll('*')) {
      const cs = getComputedStyle(el)
      if ((cs.overflowX === 'auto' || cs.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1 && !el.matches(intended)) {
        bad.push(`${name(el)} scrolls sideways (${el.scrollWidth} in ${el.clientWidth})`)
      }
      const r = el.getBoundingClientRect()
      if (r.width === 0 || r.height === 0 || cs.visibility === 'hidden') continue
      if (r.left >= -1 && r.right <= W + 1) continue
      let clip = el.parentElement
      while (clip && getComputedStyle(clip).overflowX === 'visible') clip = clip.parentElement
      const c = clip?.getBoundingClientRect()
      if (c && c.left >= -1 && c.right <= W + 1) continue
      bad.push(`${name(el)} spans ${Math.round(r.left)}..${Math.round(r.right)} of ${W}`)
    }
    return bad.slice(0, 8)
  })
}

// A page once its answers are in: the client has taken over from the loading state, and no
// placeholder of a pending answer (skeleton, spinner) is left.
async function settle(page) {
  await page.waitForFunction(
    () =>
      !document.querySelector('[data-test=boot]') &&
      document.querySelector('#app')?.childElementCount > 0 &&
      // a select's arrow sits in an idle loading wrapper: only a turning icon counts
      !document.querySelector('.n-skeleton, .n-spin-body, .n-base-loading__icon'),
  )
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
}

async function checkScreen(page, what) {
  const bad = await overflow(page)
  assert.deepEqual(bad, [], `${what}: wider than the screen`)
  const text = await page.locator('body').innerText()
  assert.ok(text.trim().length > 0, `${what}: a blank page`)
  for (const raw of RAW) assert.ok(!text.includes(raw), `${what} shows the raw text ${JSON.stringify(raw)}:\n${text}`)
}

const inside = (box, view) =>
  box && box.x >= -1 && box.y >= -1 && box.x + box.width <= view.width + 1 && box.y + box.height <= view.height + 1

// The sign-in page leads back to the client path it was sent from (the router writes "/"
// in a query value as it is).
const sameTarget = (u, target) => decodeURIComponent(u.searchParams.get('redirect') ?? '') === decodeURIComponent(target)

function rawGet(base, route, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get(base + route, { headers }, (res) => {
        const chunks = []
        res.on('data', (c) => chunks.push(c))
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }))
      })
      .on('error', reject)
  })
}

describe('the client on a phone and a desktop', () => {
  let root
  let server
  let browser
  let adminToken
  let userId
  let listId
  const open = []
  const pages = () => open.map((o) => o.page)
  async function fresh(screen) {
    const o = await newPage(browser, screen)
    open.push(o)
    return o
  }

  const api = (method, route, body, token) => callApi(server.base, method, route, body, token)

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-screens-'))
    const libraries = makeLibraries(root)
    // Long names, a track of the album, and pages far larger than the test's others: one
    // upright, one across.
    const clip = path.join(root, 'films', 'trailer.webm')
    fs.mkdirSync(path.join(root, 'shows', 'Demo.Show'), { recursive: true })
    for (const e of LONG_EPISODES) fs.copyFileSync(clip, path.join(root, 'shows', 'Demo.Show', `${e}.webm`))
    fs.copyFileSync(path.join(root, 'music', 'a.mp3'), path.join(root, 'music', 'Album', `${LONG_TRACK}.mp3`))
    image(path.join(root, 'comics', 'Alpha', '03', '1.png'), 800, 1200, 'teal')
    image(path.join(root, 'comics', 'Alpha', '03', '2.png'), 1200, 800, 'olive')
    image(path.join(root, 'comics', 'Alpha', '03', '3.png'), 800, 1200, 'navy')
    server = await startServer({ libraries })
    adminToken = (await api('POST', '/api/action/login', { username: 'admin', password: ADMIN_PASSWORD })).data.token
    const made = await api('POST', '/api/users/create', USER, adminToken)
    assert.equal(made.success, true, JSON.stringify(made))
    userId = Number(server.sql(`SELECT id FROM j_user WHERE name='${USER.name}'`))
    await server.link(adminToken, libraries.map((l) => l.id), [userId, 1])
    const userToken = (await api('POST', '/api/action/login', { username: USER.name, password: USER.password })).data.token
    listId = (await api('POST', '/api/music-list', { name: '一个名字相当长的歌单，在手机上也要放得下' }, userToken)).data.id
    await api('POST', '/api/music-data/add', { listId, path: `/${LIB.music}/Album/${LONG_TRACK}.mp3` }, userToken)
    browser = await launchBrowser()
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    await browser?.close()
    await server?.stop()
    if (root) fs.rmSync(root, { recursive: true, force: true })
  })

  const albumCover = `/mediaserver/${LIB.music}/Album/cover.jpg`
  const userPages = () => [
    '/',
    '/movie/local',
    `/movie/${LIB.movie}?path=${encodeURIComponent(`/${LIB.movie}/Alien`)}`,
    '/tv/local',
    `/tv/${LIB.tv}?path=${encodeURIComponent(`/${LIB.tv}/Demo.Show`)}`,
    `/tv/${LIB.tv}?path=${encodeURIComponent(`/${LIB.tv}/show`)}`,
    '/music/local',
    `/music/local/${LIB.music}?path=${encodeURIComponent(`/${LIB.music}/Album`)}`,
    `/music/local/${LIB.music}`,
    '/music/list',
    `/music/list/${listId}`,
    '/manga/local',
    `/manga/${LIB.manga}?path=${encodeURIComponent(`/${LIB.manga}/Alpha`)}`,
    `/manga/view/${LIB.manga}?path=${encodeURIComponent(`/${LIB.manga}/Alpha/01`)}`,
    '/user/info',
    '/cloud',
    '/search/list',
    '/live',
    // malformed, unknown and foreign ids, and paths that are no media paths
    '/movie/abc',
    '/movie/99',
    `/tv/${LIB.movie}`,
    `/movie/${LIB.movie}?path=${encodeURIComponent(`/${LIB.tv}/show`)}`,
    `/music/local/${LIB.music}?path=nowhere`,
    '/music/list/abc',
    '/music/list/999',
    '/manga/view/abc',
  ]
  const adminPages = ['/', '/users/list', '/settings/scrape', '/files', '/settings/meta', '/logs', '/medias/list', '/medias/live', '/live']

  for (const [label, screen] of [
    ['390×844', PHONE],
    ['1440×900', DESKTOP],
  ]) {
    test(
      `at ${label} no page is wider than the screen or shows an internal text alone`,
      scenario(`screens-${label}`, pages, async () => {
        const user = await fresh(screen)
        await signIn(user.page, server.base, USER.name, USER.password)
        for (const p of userPages()) {
          await user.page.goto(server.base + '/web' + p)
          await settle(user.page)
          await checkScreen(user.page, `${p} at ${label}`)
        }
        await shot(user.page, `screens-user-last-${label}`)

        const admin = await fresh(screen)
        await signIn(admin.page, server.base, 'admin', ADMIN_PASSWORD)
        for (const p of adminPages) {
          await admin.page.goto(server.base + '/web' + p)
          await settle(admin.page)
          await checkScreen(admin.page, `${p} as administrator at ${label}`)
        }
        await user.context.close()
        await admin.context.close()
      }),
    )
  }

  test(
    'the sign-in card fits a phone, which does not zoom out',
    scenario('phone-sign-in', pages, async () => {
      const { page } = await fresh(PHONE)
      await page.goto(server.base + '/web/login')
      const card = page.locator('.login-card')
      await card.waitFor()
      assert.ok(inside(await card.boundingBox(), PHONE.viewport), JSON.stringify(await card.boundingBox()))
      assert.equal(await page.evaluate(() => window.visualViewport.scale), 1)
      await checkScreen(page, 'the sign-in page')
      await shot(page, 'phone-sign-in')
    }),
  )

  test(
    'on a phone the menu is a drawer over the page that closes after a choice, and covers go two a row',
    scenario('phone-drawer', pages, async () => {
      const { page } = await fresh(PHONE)
      await signIn(page, server.base, USER.name, USER.password, '/web/movie/local')
      await page.locator('[data-test=cover-card]').first().waitFor()
      // Nothing beside the page: it has the whole width.
      assert.equal(await page.locator('[data-test=side-menu]').count(), 0)
      const content = await page.locator('.n-layout-content').first().boundingBox()
      assert.equal(Math.round(content.width), PHONE.viewport.width)

      // Two covers a row.
      const cards = page.locator('[data-test=library] [data-test=cover-card]')
      const [a, b, c] = [await cards.nth(0).boundingBox(), await cards.nth(1).boundingBox(), await cards.nth(2).boundingBox()]
      assert.equal(Math.round(a.y), Math.round(b.y))
      assert.ok(b.x > a.x + a.width - 1 && c.y > a.y + a.height - 1, JSON.stringify([a, b, c]))
      assert.ok(inside({ ...b, y: 0, height: 1 }, PHONE.viewport))

      await page.locator('[data-test=menu-toggle]').tap()
      const drawer = page.locator('[data-test=menu-drawer]')
      const menu = drawer.locator('[data-test=side-menu]')
      await menu.getByText('音乐', { exact: true }).waitFor()
      const box = await page.locator('.n-drawer').boundingBox()
      assert.ok(box.x <= 0.5 && box.width < PHONE.viewport.width, JSON.stringify(box))
      // It lies over the page, which keeps its width.
      assert.equal(Math.round((await page.locator('.n-layout-content').first().boundingBox()).width), PHONE.viewport.width)
      await shot(page, 'phone-drawer')
      await menu.getByText('音乐', { exact: true }).tap()
      await page.waitForURL((u) => u.pathname === '/web/music/local')
      await page.locator('.n-drawer').waitFor({ state: 'detached' })

      // A tap beside the text of an entry opens it too; a sub-menu opens without closing.
      await page.locator('[data-test=menu-toggle]').tap()
      await menu.getByText('歌单', { exact: true }).tap()
      const row = menu.locator('.n-menu-item-content').filter({ hasText: '全部歌单' })
      await row.waitFor()
      // The sub-menu opens with a height transition: a tap through the locator waits until the
      // row holds still and is the element under the point, not one the transition still covers.
      const r = await row.boundingBox()
      await row.tap({ position: { x: r.width - 12, y: r.height / 2 } })
      await page.waitForURL((u) => u.pathname === '/web/music/list')
      await page.locator('.n-drawer').waitFor({ state: 'detached' })

      // Back, Forward and reload keep the page and its content.
      await page.goBack()
      await page.waitForURL((u) => u.pathname === '/web/music/local')
      await page.locator('[data-test=library][data-name=Music]').waitFor()
      await page.goForward()
      await page.waitForURL((u) => u.pathname === '/web/music/list')
      await page.locator('[data-test=play-list]').first().waitFor()
      await page.reload()
      await page.locator('[data-test=play-list]').first().waitFor()
      await checkScreen(page, 'the play lists after a reload')
    }),
  )

  test(
    'on a phone the music bar keeps its seek bar, previous, play, next and queue, and shows the album cover',
    scenario('phone-player', pages, async () => {
      const { page } = await fresh(PHONE)
      await signIn(page, server.base, USER.name, USER.password, `/web/music/local/${LIB.music}?path=${encodeURIComponent(`/${LIB.music}/Album`)}`)
      // The album page shows the cover its card shows, also reached by a link of its own.
      const head = page.locator('[data-test=folder-head] img')
      await head.waitFor()
      assert.equal(await head.getAttribute('src'), albumCover)

      // Long track names take two lines rather than losing their end.
      const long = page.locator(`[data-test=file-row][data-label="${LONG_TRACK}"] [data-test=file-label]`)
      const lines = await long.evaluate((el) => ({
        height: el.getBoundingClientRect().height,
        line: parseFloat(getComputedStyle(el).lineHeight),
        cut: el.scrollHeight > el.clientHeight + 1,
      }))
      assert.ok(lines.height > lines.line * 1.5, JSON.stringify(lines))

      await page.locator('[data-test=file-row]').first().locator('button').first().tap()
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').currentTime > 0.3)
      for (const control of ['player-seek', 'player-prev', 'player-toggle', 'player-next', 'player-volume', 'player-queue']) {
        const el = page.locator(`[data-test=${control}]`)
        assert.ok(await el.isVisible(), `${control} is hidden`)
        assert.ok(inside(await el.boundingBox(), PHONE.viewport), `${control} is off the screen`)
      }
      // A new browser has no stored volume: the music is heard at the default level.
      const level = () => page.evaluate(() => {
        const a = document.querySelector('[data-test=player-audio]')
        return { volume: a.volume, muted: a.muted }
      })
      assert.deepEqual(await level(), { volume: 0.8, muted: false })
      assert.equal(await page.locator('[data-test=player-cover] img').getAttribute('src'), albumCover)
      await checkScreen(page, 'the album page with the player')
      await shot(page, 'phone-player')

      // The seek bar seeks, and the queue opens.
      const bar = await page.locator('[data-test=player-seek]').boundingBox()
      await page.touchscreen.tap(bar.x + bar.width * 0.75, bar.y + bar.height / 2)
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').currentTime > 3.5)
      await page.locator('[data-test=player-queue]').tap()
      await page.locator('.queue li').first().waitFor()
      assert.equal(await page.locator('.queue li').count(), 3)
      await page.locator('[data-test=player-next]').tap()
      await page.locator('[data-test=player-title]').getByText('02 Second #2').waitFor()

      // The volume is the phone's to change too: muted and heard again from its popover.
      await page.locator('[data-test=player-volume]').tap()
      await page.locator('[data-test=player-mute]').tap()
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').muted)
      await page.locator('[data-test=player-mute]').getByText('取消静音').tap()
      await page.waitForFunction(() => !document.querySelector('[data-test=player-audio]').muted)

      // A play list's track has no album: the placeholder.
      await page.goto(`${server.base}/web/music/list/${listId}`)
      await page.locator('[data-test=file-row]').first().locator('button').first().tap()
      await page.locator('[data-test=player-title]').getByText(LONG_TRACK).waitFor()
      assert.equal(await page.locator('[data-test=player-cover] img').count(), 0)
      await page.locator('[data-test=player-toggle]').tap()
    }),
  )

  test(
    'on a phone the account page stacks label over value, the account list fits, and long episode names wrap',
    scenario('phone-accounts', pages, async () => {
      const { page } = await fresh(PHONE)
      await signIn(page, server.base, 'admin', ADMIN_PASSWORD, '/web/user/info')
      const value = page.locator('[data-test=info-name]')
      await value.getByText('admin').waitFor()
      const v = await value.boundingBox()
      const label = await page.locator('[data-test=info-facts]').getByText('账号', { exact: true }).boundingBox()
      assert.ok(label.y + label.height <= v.y + 1, `label ${JSON.stringify(label)} above value ${JSON.stringify(v)}`)
      assert.ok(v.height < 30, `"admin" on one line (${v.height} px)`)
      await shot(page, 'phone-own-account')

      await page.goto(server.base + '/web/users/list')
      const row = page.locator(`[data-test=users-table] tr[data-name="${USER.name}"]`)
      await row.waitFor()
      for (const action of ['user-edit', 'user-delete']) {
        assert.ok(inside(await row.locator(`[data-test=${action}]`).boundingBox(), PHONE.viewport), action)
      }
      await checkScreen(page, 'the account list')
      await shot(page, 'phone-accounts')

      await page.goto(`${server.base}/web/tv/${LIB.tv}?path=${encodeURIComponent(`/${LIB.tv}/Demo.Show`)}`)
      for (const name of LONG_EPISODES) {
        const el = page.locator(`[data-test=file-row][data-label="${name}"] [data-test=file-label]`)
        await el.waitFor()
        const m = await el.evaluate((e) => ({ h: e.getBoundingClientRect().height, line: parseFloat(getComputedStyle(e).lineHeight) }))
        assert.ok(m.h > m.line * 1.5, `${name} keeps to one line: ${JSON.stringify(m)}`)
      }
      await shot(page, 'phone-long-episodes')
    }),
  )

  for (const [label, screen] of [
    ['1440×900', DESKTOP],
    ['390×844', PHONE],
  ]) {
    test(
      `at ${label} the reader's page mode fits each whole page into the window, and switching keeps the page`,
      scenario(`reader-${label}`, pages, async () => {
        const { page } = await fresh(screen)
        await signIn(page, server.base, USER.name, USER.password, `/web/manga/view/${LIB.manga}?path=${encodeURIComponent(`/${LIB.manga}/Alpha/03`)}`)
        await page.locator('[data-test=mode-paged]').click()
        const progress = page.locator('[data-test=reader-progress]')
        for (const [i, want] of [
          [1, '1 / 3'],
          [2, '2 / 3'],
          [3, '3 / 3'],
        ]) {
          await progress.getByText(want).waitFor()
          const img = page.locator('[data-test=reader-page]')
          await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle())
          // The picture as drawn (the element fits it whole, keeping its proportions).
          const drawn = await img.evaluate((el) => {
            const r = el.getBoundingClientRect()
            const s = Math.min(r.width / el.naturalWidth, r.height / el.naturalHeight)
            const w = el.naturalWidth * s
            const h = el.naturalHeight * s
            return { x: r.x + (r.width - w) / 2, y: r.y + (r.height - h) / 2, width: w, height: h, fit: getComputedStyle(el).objectFit }
          })
          assert.equal(drawn.fit, 'contain')
          assert.ok(inside(await img.boundingBox(), screen.viewport), `page ${i}: ${JSON.stringify(await img.boundingBox())}`)
          assert.ok(inside(drawn, screen.viewport) && drawn.height > 100, `page ${i} drawn at ${JSON.stringify(drawn)}`)
          if (i < 3) await page.keyboard.press('ArrowRight')
        }
        const hint = page.getByText('已是最后一页')
        assert.ok(inside(await hint.boundingBox(), screen.viewport), 'the last-page hint is off the screen')
        await checkScreen(page, 'the paged reader')
        await shot(page, `reader-paged-${label}`)

        // To the scroll view at the page being read, its top under the top bar; and back.
        await page.keyboard.press('ArrowLeft')
        await progress.getByText('2 / 3').waitFor()
        await page.locator('[data-test=mode-scroll]').click()
        const sheet = page.locator('[data-index="1"]')
        await page.waitForFunction(
          ([el, bar]) => Math.abs(el.getBoundingClientRect().top - bar.getBoundingClientRect().bottom) < 3,
          [await sheet.elementHandle(), await page.locator('.top').elementHandle()],
        )
        await progress.getByText('2 / 3').waitFor()
        await page.waitForFunction(() => [...document.querySelectorAll('[data-test=reader-page]')].every((i) => i.complete))
        await page.mouse.wheel(0, 2000)
        await page.locator('[data-index="2"]').evaluate((el) => el.scrollIntoView({ block: 'start' }))
        await progress.getByText('3 / 3').waitFor()
        await page.locator('[data-test=mode-paged]').click()
        await progress.getByText('3 / 3').waitFor()
        assert.equal(
          await page.locator('[data-test=reader-page]').getAttribute('src'),
          `/mediaserver/${LIB.manga}/Alpha/03/3.png`,
        )
        await page.locator('[data-test=mode-scroll]').click()
      }),
    )
  }

  test(
    'a session that ends during playback leads to sign-in with a line that says so, for a track, a video and a page',
    scenario('ended-sessions', pages, async () => {
      const phone = await fresh(PHONE)
      const album = `/music/local/${LIB.music}?path=${encodeURIComponent(`/${LIB.music}/Album`)}`
      await signIn(phone.page, server.base, USER.name, USER.password, '/web' + album)
      await phone.page.locator('[data-test=file-row]').first().locator('button').first().tap()
      await phone.page.waitForFunction(() => document.querySelector('[data-test=player-audio]').currentTime > 0.3)

      // A new password, set by the administrator, ends the account's sessions.
      USER.password = 'phone.pw2'
      assert.equal((await api('POST', '/api/users/update', { id: userId, password: USER.password }, adminToken)).success, true)
      await phone.page.locator('[data-test=player-next]').tap()
      await phone.page.waitForURL((u) => u.pathname === '/web/login' && sameTarget(u, album))
      await phone.page.locator('[data-test=login-ended]').waitFor()
      await shot(phone.page, 'phone-session-ended')
      await phone.page.locator('[data-test=login-name] input').fill(USER.name)
      await phone.page.locator('[data-test=login-password] input').fill(USER.password)
      await phone.page.locator('[data-test=login-submit]').tap()
      await phone.page.waitForURL((u) => u.pathname === '/web/music/local/7')
      assert.equal(await phone.page.locator('[data-test=login-ended]').count(), 0)

      // The cookie gone (signed out in another tab) while a video is open.
      const desk = await fresh(DESKTOP)
      const folder = `/movie/${LIB.movie}?path=${encodeURIComponent(`/${LIB.movie}/Alien`)}`
      await signIn(desk.page, server.base, USER.name, USER.password, '/web' + folder)
      await desk.page.locator('[data-test=file-row]').first().locator('button').first().click()
      await desk.page.waitForFunction(() => document.querySelector('[data-test=video]')?.currentTime > 0.3)
      await desk.context.clearCookies()
      await desk.page.locator('[data-test=file-row]').nth(2).locator('button').first().click()
      await desk.page.waitForURL((u) => u.pathname === '/web/login' && sameTarget(u, folder))
      await desk.page.locator('[data-test=login-ended]').waitFor()

      // And while the reader shows a chapter.
      const chapter = `/manga/view/${LIB.manga}?path=${encodeURIComponent(`/${LIB.manga}/Alpha/03`)}`
      // (paged from the start, so that only the first page and the one ahead are loaded)
      await signIn(desk.page, server.base, USER.name, USER.password, `/web/manga/view/${LIB.manga}?path=${encodeURIComponent(`/${LIB.manga}/Alpha/02`)}`)
      await desk.page.locator('[data-test=mode-paged]').click()
      await desk.page.goto(server.base + '/web' + chapter)
      await desk.page.locator('[data-test=reader-progress]').getByText('1 / 3').waitFor()
      await desk.context.clearCookies()
      // (the second page was fetched ahead while the cookie was there)
      await desk.page.keyboard.press('ArrowRight')
      await desk.page.keyboard.press('ArrowRight')
      await desk.page.waitForURL((u) => u.pathname === '/web/login' && sameTarget(u, chapter))
      await desk.page.locator('[data-test=login-ended]').waitFor()

      // A file removed while the session is fine is a missing file, not an ended session.
      await signIn(desk.page, server.base, USER.name, USER.password, '/web' + folder)
      fs.copyFileSync(path.join(root, 'films', 'trailer.webm'), path.join(root, 'films', 'Alien', 'gone.webm'))
      await desk.page.reload()
      await desk.page.locator('[data-test=file-row][data-label=gone]').waitFor()
      fs.rmSync(path.join(root, 'films', 'Alien', 'gone.webm'))
      await desk.page.locator('[data-test=file-row][data-label=gone] button').first().click()
      // (the folder page asks the server about the file first: it is not there to probe or play)
      await desk.page.locator('[data-test=video-failed]').getByText('无法播放此视频').waitFor()
      assert.equal(new URL(desk.page.url()).pathname, `/web/movie/${LIB.movie}`)
      await desk.context.close()
      await phone.context.close()
    }),
  )

  test(
    'a signed-in browser on the sign-in page goes on at once',
    scenario('sign-in-again', pages, async () => {
      const { page, context } = await fresh(DESKTOP)
      const asked = []
      page.on('request', (r) => asked.push(new URL(r.url()).pathname))
      await signIn(page, server.base, USER.name, USER.password)
      asked.length = 0
      await page.goto(server.base + '/web/login')
      await page.waitForURL((u) => u.pathname === '/web/')
      assert.ok(asked.includes('/api/user'))
      await context.close()
    }),
  )

  test(
    'failures read in plain words, with the API text under 详情 for administrators only',
    scenario('plain-errors', pages, async () => {
      const user = await fresh(DESKTOP)
      await signIn(user.page, server.base, USER.name, USER.password, '/web/movie/abc')
      const state = user.page.locator('[data-test=page-state]')
      await state.getByText('页面不存在').waitFor()
      assert.equal(await state.locator('[data-test=error-detail-toggle]').count(), 0)
      await user.page.goto(server.base + '/web/movie/99')
      await state.getByText('不存在，或没有共享给你').waitFor()
      await user.page.goto(`${server.base}/web/movie/${LIB.movie}?path=${encodeURIComponent(`/${LIB.tv}/show`)}`)
      await state.getByText('文件或条目不存在').waitFor()
      await user.page.goto(`${server.base}/web/music/local/${LIB.music}?path=nowhere`)
      await state.getByText('这个路径不在媒体库中').waitFor()

      const admin = await fresh(DESKTOP)
      await signIn(admin.page, server.base, 'admin', ADMIN_PASSWORD, '/web/movie/abc')
      const adminState = admin.page.locator('[data-test=page-state]')
      await adminState.getByText('页面不存在').waitFor()
      assert.equal(await adminState.locator('[data-test=error-detail]').count(), 0)
      await adminState.locator('[data-test=error-detail-toggle]').click()
      await adminState.locator('[data-test=error-detail]').getByText('strconv.ParseInt: parsing "abc": invalid syntax').waitFor()
      await shot(admin.page, 'error-details')
      await user.context.close()
      await admin.context.close()
    }),
  )

  test(
    'the account form names what is wrong under each field at once, as the server would, before sending',
    scenario('form-rules', pages, async () => {
      const { page } = await fresh(PHONE)
      const sent = []
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/api/users/create') sent.push(r.postData())
      })
      await signIn(page, server.base, 'admin', ADMIN_PASSWORD, '/web/users/list')
      await page.locator('[data-test=user-create]').tap()
      const form = page.locator('[data-test=user-form]')
      const fill = async (values) => {
        for (const [field, v] of Object.entries(values)) await form.locator(`[data-test=form-${field}] input`).fill(v)
      }
      const under = (field) => form.locator(`[data-test=form-${field}-item] .n-form-item-feedback`)
      await fill({ name: '_x', 'display-name': 'a.bc', password: 'sec ret' })
      await form.locator('[data-test=form-submit]').tap()
      await under('name').getByText('用户名至少3位', { exact: true }).waitFor()
      await under('display-name').getByText('用户名不能存在-_以外的符号', { exact: true }).waitFor()
      await under('password').getByText('密码不能存在 . _ ! # - 以外的符号', { exact: true }).waitFor()
      await under('confirm').getByText('两次输入的密码不一致', { exact: true }).waitFor()
      await checkScreen(page, 'the account form')
      await shot(page, 'phone-form-rules')

      // Bytes, not characters: seven ideographs are 21 bytes; NULL is no sign-in name but a
      // display name.
      await fill({ name: '甲乙丙丁戊己庚', 'display-name': 'NULL', password: 'abc.de', confirm: 'abc.de' })
      await form.locator('[data-test=form-submit]').tap()
      await under('name').getByText('用户名超出长度', { exact: true }).waitFor()
      // the earlier message may still be on its way out
      await under('display-name').waitFor({ state: 'detached', timeout: 5000 })
      await fill({ name: 'Null' })
      await form.locator('[data-test=form-submit]').tap()
      await under('name').getByText('不能使用该名称', { exact: true }).waitFor()
      assert.deepEqual(sent, [], 'a form the rules refuse was sent')

      // The server stays the judge: its answer shows the same way.
      await fill({ name: USER.name })
      await form.locator('[data-test=form-submit]').tap()
      await under('name').getByText('该用户已存在', { exact: true }).waitFor()
      assert.equal(sent.length, 1)
    }),
  )

  test(
    'every menu entry is reached with Tab and opened with Enter, and Space pauses the music',
    scenario('keyboard', pages, async () => {
      const { page } = await fresh(DESKTOP)
      await signIn(page, server.base, USER.name, USER.password, `/web/music/local/${LIB.music}?path=${encodeURIComponent(`/${LIB.music}/Album`)}`)
      await page.locator('[data-test=side-menu]').getByText('电影', { exact: true }).waitFor()
      const focusedEntry = () =>
        page.evaluate(() => {
          const el = document.activeElement
          return el && el.closest('[data-test=side-menu]') ? el.textContent.trim() : null
        })
      const tabTo = async (label) => {
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press('Tab')
          if ((await focusedEntry()) === label) return
        }
        assert.fail(`Tab never reached ${label}`)
      }
      await page.evaluate(() => document.activeElement?.blur())
      const seen = []
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab')
        const t = await focusedEntry()
        if (t && !seen.includes(t)) seen.push(t)
      }
      assert.deepEqual(
        seen.slice(0, 9),
        ['首页', '电影', '电视剧', '音乐', '漫画', '搜索', '歌单', '直播', '客户端'],
      )

      await page.evaluate(() => document.activeElement?.blur())
      await tabTo('歌单')
      await page.keyboard.press('Enter')
      await tabTo('全部歌单')
      await page.keyboard.press('Enter')
      await page.waitForURL((u) => u.pathname === '/web/music/list')
      await tabTo('直播')
      await page.keyboard.press('Enter')
      await tabTo('全部频道')
      await page.keyboard.press('Enter')
      await page.waitForURL((u) => u.pathname === '/web/live')

      // Space: the player pauses and goes on, but not while typing.
      await page.goto(`${server.base}/web/music/local/${LIB.music}?path=${encodeURIComponent(`/${LIB.music}/Album`)}`)
      await page.locator('[data-test=file-row]').first().locator('button').first().click()
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').currentTime > 0.3)
      await page.locator('[data-test=folder-name]').click()
      await page.keyboard.press('Space')
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').paused)
      await page.keyboard.press('Space')
      await page.waitForFunction(() => !document.querySelector('[data-test=player-audio]').paused)
      await page.locator('[data-test=player-toggle]').click()

      // Phone: the drawer's entries too, and Enter closes it.
      const phone = await fresh(PHONE)
      await signIn(phone.page, server.base, USER.name, USER.password, '/web/cloud')
      await phone.page.locator('[data-test=menu-toggle]').tap()
      await phone.page.locator('[data-test=menu-drawer] [data-test=side-menu]').waitFor()
      let reached = false
      for (let i = 0; i < 20 && !reached; i++) {
        await phone.page.keyboard.press('Tab')
        reached = await phone.page.evaluate(() => document.activeElement?.textContent?.trim() === '漫画')
      }
      assert.ok(reached, 'Tab never reached 漫画 in the drawer')
      await phone.page.keyboard.press('Enter')
      await phone.page.waitForURL((u) => u.pathname === '/web/manga/local')
      await phone.page.locator('.n-drawer').waitFor({ state: 'detached' })
    }),
  )

  test(
    'Space in a text field types, and leaves the music alone',
    scenario('space-in-field', pages, async () => {
      const { page } = await fresh(DESKTOP)
      await signIn(page, server.base, USER.name, USER.password, `/web/music/local/${LIB.music}?path=${encodeURIComponent(`/${LIB.music}/Album`)}`)
      await page.locator('[data-test=file-row]').first().locator('button').first().click()
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').currentTime > 0.3)
      // Within the client the player goes on across pages.
      await page.locator('[data-test=user-menu]').click()
      await page.getByText('个人信息').click()
      const field = page.locator('[data-test=info-display-name] input')
      await field.waitFor()
      await field.fill('ab')
      await field.press('Space')
      assert.equal(await field.inputValue(), 'ab ')
      assert.equal(await page.evaluate(() => !document.querySelector('[data-test=player-audio]').paused), true)
      await page.locator('[data-test=player-toggle]').click()
    }),
  )

  test(
    'the index page shows a loading state while the scripts are on their way',
    scenario('loading', pages, async () => {
      const { page } = await fresh(PHONE)
      await page.route('**/assets/**', async (route) => {
        await new Promise((r) => setTimeout(r, 1500))
        await route.continue()
      })
      await page.goto(server.base + '/web/login', { waitUntil: 'commit' })
      const boot = page.locator('[data-test=boot]')
      await boot.getByText('正在加载…').waitFor()
      await shot(page, 'loading')
      await page.locator('[data-test=login-name]').waitFor()
      assert.equal(await boot.count(), 0)
    }),
  )

  test('the client files are cached, compressed and revalidated as they should be, over loopback', async () => {
    const index = await rawGet(server.base, '/web/')
    assert.equal(index.status, 200)
    assert.equal(index.headers['cache-control'], 'no-cache')
    const etag = index.headers.etag
    assert.match(etag, /^"[0-9a-f]{32}"$/)
    const again = await rawGet(server.base, '/web/music/list', { 'If-None-Match': etag })
    assert.equal(again.status, 304)
    assert.equal(again.body.length, 0)
    assert.equal((await rawGet(server.base, '/web/', { 'If-None-Match': '"other"' })).status, 200)

    const scripts = [...index.body.toString().matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1])
    assert.ok(scripts.length > 0, 'the index page names no script')
    for (const asset of scripts) {
      const plain = await rawGet(server.base, asset)
      const packed = await rawGet(server.base, asset, { 'Accept-Encoding': 'gzip, deflate, br' })
      for (const res of [plain, packed]) {
        assert.equal(res.status, 200, asset)
        assert.equal(res.headers['cache-control'], 'public, max-age=31536000, immutable', asset)
        assert.equal(res.headers.vary, 'Accept-Encoding', asset)
      }
      assert.equal(plain.headers['content-encoding'], undefined)
      assert.equal(packed.headers['content-encoding'], 'gzip', asset)
      assert.ok(packed.body.length < plain.body.length, asset)
      assert.deepEqual(zlib.gunzipSync(packed.body), plain.body, `${asset}: the compressed body is not the file`)
      const ranged = await rawGet(server.base, asset, { 'Accept-Encoding': 'gzip', Range: 'bytes=10-19' })
      assert.equal(ranged.status, 206)
      assert.equal(ranged.headers['content-encoding'], undefined)
      assert.deepEqual(ranged.body, plain.body.subarray(10, 20))
    }
    const listing = await rawGet(server.base, '/assets/', { 'Accept-Encoding': 'gzip' })
    assert.equal(listing.status, 200)
    assert.ok(!listing.body.toString().includes('.gz'), 'a compressed copy is listed')
    assert.equal((await rawGet(server.base, scripts[0] + '.gz')).status, 404)
  })
})
