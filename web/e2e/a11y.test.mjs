// Every page and the administrator's dialogs checked by axe-core in Chromium against the
// WCAG 2.1 A and AA rules, on a phone (390×844) and a desktop (1440×900): a critical or
// serious finding fails, with the rule, the page and the first elements it names.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { createRequire } from 'node:module'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ARTIFACTS, callApi, DESKTOP, launchBrowser, newPage, PHONE, scenario, shot, signIn, startServer } from './harness.mjs'
import { product } from './catalogue-fixture.mjs'
import { LIB, makeLibraries } from './library-fixture.mjs'

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']

// A page once its answers are in: no skeleton or turning spinner left, and two frames drawn
// (axe's contrast rule reads what is painted).
async function settle(page) {
  await page.waitForFunction(
    () =>
      !document.querySelector('[data-test=boot]') &&
      document.querySelector('#app')?.childElementCount > 0 &&
      !document.querySelector('.n-skeleton, .n-spin-body, .n-base-loading__icon'),
  )
  // naive-ui's dialogs and messages fade in: contrast is read on the settled colours.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
}

// The critical and serious findings of axe on the page (or inside `within`), one text each.
async function findings(page, where, within) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE })
  const violations = await page.evaluate(
    async ({ tags, within }) => {
      const result = await window.axe.run(within ? { include: [within] } : document, {
        runOnly: { type: 'tag', values: tags },
        resultTypes: ['violations'],
      })
      return result.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary?.split('\n')[1]?.trim() ?? ''}`),
      }))
    },
    { tags: TAGS, within },
  )
  return violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${where}: ${v.id} (${v.impact}, ${v.nodes.length} elements)\n    ${v.nodes.slice(0, 4).join('\n    ')}`)
}

describe('accessibility of every page and dialog (axe-core, WCAG 2.1 AA)', () => {
  let root
  let server
  let browser
  let listId
  const open = []
  const pages = () => open.map((o) => o.page)

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-a11y-'))
    const libraries = makeLibraries(root)
    const films = path.join(root, 'films')
    const catalogue = [
      product({ id: 1, gv: 'gv1', lib: LIB.movie, type: 'movie', title: 'Alien', overview: '一部测试影片。', genres: ['Drama'], vote: 7.1,
        date: '2019-12-31 00:00:00+08:00', path: path.join(films, 'Alien', 'Clip 1 #100%.webm') }),
      product({ id: 2, gv: 'gv2', lib: LIB.movie, type: 'movie', title: 'Best', genres: ['Comedy'], date: '2020-01-01 00:00:00+08:00',
        path: path.join(films, 'Best + Worst #1', 'Best.webm') }),
    ].join('\n')
    server = await startServer({ libraries, catalogue })
    const api = (method, route, body, token) => callApi(server.base, method, route, body, token)
    const token = (await api('POST', '/api/action/login', { username: 'admin', password: ADMIN_PASSWORD })).data.token
    await server.link(token, libraries.map((l) => l.id), [1])
    listId = (await api('POST', '/api/music-list', { name: '歌单' }, token)).data.id
    await api('POST', '/api/music-data/add', { listId, path: `/${LIB.music}/Album/01 晨曲.mp3` }, token)
    await api('POST', '/api/live/create', { name: '测试源', type: 'm3u', url: 'http://127.0.0.1:9/none.m3u' }, token)
    browser = await launchBrowser()
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    await browser?.close()
    await server?.stop()
    if (root) fs.rmSync(root, { recursive: true, force: true })
  })

  const at = (lib, p) => `?path=${encodeURIComponent(`/${lib}${p}`)}`
  const framed = () => [
    '/',
    '/movie/local',
    `/movie/${LIB.movie}${at(LIB.movie, '/Alien')}`,
    '/tv/local',
    `/tv/${LIB.tv}${at(LIB.tv, '/show')}`,
    '/music/local',
    `/music/local/${LIB.music}${at(LIB.music, '/Album')}`,
    '/music/list',
    `/music/list/${listId}`,
    '/manga/local',
    `/manga/${LIB.manga}${at(LIB.manga, '/Alpha')}`,
    '/search/list',
    '/search/gv1',
    '/settings/meta',
    '/settings/encodingsettings',
    '/settings/scrape',
    '/user/info',
    '/files',
    '/medias/list',
    '/medias/subscription',
    '/medias/live',
    '/users/list',
    '/cloud',
    '/logs',
    '/live',
    `/manga/view/${LIB.manga}${at(LIB.manga, '/Alpha/01')}`,
  ]

  for (const [label, screen] of [
    ['1440×900', DESKTOP],
    ['390×844', PHONE],
  ]) {
    test(
      `at ${label} no page has a critical or serious finding`,
      scenario(`a11y-pages-${label}`, pages, async () => {
        const o = await newPage(browser, screen)
        open.push(o)
        const { page } = o
        const found = []
        await page.goto(server.base + '/web/login')
        await page.locator('[data-test=login-name] input').waitFor()
        await settle(page)
        found.push(...(await findings(page, `/login at ${label}`)))
        await signIn(page, server.base, 'admin', ADMIN_PASSWORD)
        for (const p of framed()) {
          await page.goto(server.base + '/web' + p)
          await settle(page)
          found.push(...(await findings(page, `${p} at ${label}`)))
        }
        await shot(page, `a11y-last-${label}`)
        fs.writeFileSync(path.join(ARTIFACTS, `a11y-pages-${label}.txt`), found.join('\n'))
        assert.deepEqual(found, [], `\n${found.join('\n')}`)
      }),
    )

    test(
      `at ${label} the administrator's dialogs have no critical or serious finding`,
      scenario(`a11y-dialogs-${label}`, pages, async () => {
        const o = await newPage(browser, screen)
        open.push(o)
        const { page } = o
        const found = []
        const dialog = async (name) => {
          await page.locator('[role=dialog]').last().waitFor()
          await settle(page)
          found.push(...(await findings(page, `${name} at ${label}`, '[role=dialog]')))
          // Named by its own title, read once, with a close button named in Chinese.
          const named = await page.locator('[role=dialog]').last().evaluate((d) => {
            const title = document.getElementById(d.getAttribute('aria-labelledby') ?? '')
            return {
              name: title?.textContent?.trim() ?? '',
              heading: title?.tagName ?? '',
              close: d.querySelector('[data-test=dialog-close]')?.getAttribute('aria-label') ?? '',
            }
          })
          assert.deepEqual(named, { name, heading: 'H2', close: '关闭' }, name)
        }
        await signIn(page, server.base, 'admin', ADMIN_PASSWORD, '/web/medias/list')
        await page.locator('tr[data-name]').first().waitFor()
        await page.locator('[data-test=media-create]').click()
        await dialog('新建媒体库')
        // Its fields are named by their labels, its selects are comboboxes named so too.
        const form = page.locator('[data-test=media-form]')
        for (const [field, want] of [['form-name', '名称'], ['form-path', '文件夹']]) {
          const labels = await form.locator(`[data-test=${field}] input`).evaluate((i) => [...i.labels].map((l) => l.textContent.trim()))
          assert.deepEqual(labels, [want], field)
        }
        for (const [select, want] of [['form-type', '类型'], ['form-users', '用户']]) {
          const box = form.locator(`[data-test=${select}] [role=combobox]`)
          assert.equal(await box.getAttribute('aria-label'), want, select)
          assert.equal(await form.locator(`[data-test=${select}] [aria-label=loading]:not([aria-hidden=true])`).count(), 0)
        }
        await shot(page, `a11y-media-dialog-${label}`)
        await page.locator('[data-test=media-form] [data-test=form-pick]').click()
        await page.locator('[data-test=folder-picker] .entry').first().waitFor()
        await dialog('选择媒体库文件夹')
        await shot(page, `a11y-folder-picker-${label}`)

        await page.goto(server.base + '/web/users/list')
        await page.locator('[data-test=user-create]').click()
        await dialog('新建账号')
        await shot(page, `a11y-user-dialog-${label}`)

        await page.goto(server.base + '/web/medias/live')
        await page.locator('[data-test=live-create]').click()
        await dialog('添加直播源')
        await shot(page, `a11y-live-dialog-${label}`)
        fs.writeFileSync(path.join(ARTIFACTS, `a11y-dialogs-${label}.txt`), found.join('\n'))
        assert.deepEqual(found, [], `\n${found.join('\n')}`)
      }),
    )
  }
})
