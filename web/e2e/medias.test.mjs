// Library administration in a real browser against the real server: an administrator makes
// a library through the folder picker, browses it at once, starts an index run and sees it
// go on and finish; the TMDB API is a slow local stand-in, so the run lasts a few polls.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, DESKTOP, PHONE, launchBrowser, newPage, scenario, shot, signIn, startServer } from './harness.mjs'

// Every TMDB request waits this long and finds nothing.
const TMDB_DELAY_MS = 1200

describe('library administration in the browser', () => {
  let root
  let films
  let tmdb
  let server
  let browser
  const open = []
  const pages = () => open.map((o) => o.page)

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-medias-'))
    films = path.join(root, 'films')
    fs.mkdirSync(films, { recursive: true })
    const clip = path.join(films, 'Alpha.2001.webm')
    execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x90:rate=5',
      '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', clip])
    fs.copyFileSync(clip, path.join(films, 'Beta.2002.webm'))
    fs.mkdirSync(path.join(films, 'Gamma'))
    fs.copyFileSync(clip, path.join(films, 'Gamma', 'Gamma.2003.webm'))

    tmdb = http.createServer((req, res) => {
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ page: 1, results: [], total_pages: 0, total_results: 0 }))
      }, TMDB_DELAY_MS)
    })
    await new Promise((r) => tmdb.listen(0, '127.0.0.1', r))
    const base = `http://127.0.0.1:${tmdb.address().port}`
    process.env.MEDIA_TMDB_API_BASE = `${base}/3`
    process.env.MEDIA_TMDB_IMAGE_BASE = `${base}/img`
    process.env.MEDIA_TMDB_AUTHORIZATION = 'e2e-token'
    server = await startServer({ options: [{ key: 'meta', value: '{"authorization":"","enable":true}' }] })
    browser = await launchBrowser()
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    await browser?.close()
    await server?.stop()
    tmdb?.closeAllConnections?.()
    await new Promise((r) => (tmdb ? tmdb.close(r) : r()))
    fs.rmSync(root, { recursive: true, force: true })
  })

  test(
    'an administrator creates a library through the picker, browses it and indexes it',
    scenario('medias', pages, async () => {
      const o = await newPage(browser, DESKTOP)
      open.push(o)
      const { page } = o
      await signIn(page, server.base, 'admin', ADMIN_PASSWORD, '/web/medias/list')
      await page.locator('[data-test=medias-table]').waitFor()
      await page.getByText('还没有媒体库').waitFor()
      await page.locator('[data-test=index-state]').getByText('当前没有索引任务').waitFor()

      // Create: the name, the type, the folder through the picker, the administrator as user.
      await page.locator('[data-test=media-create]').click()
      const form = page.locator('[data-test=media-form]')
      await form.locator('[data-test=form-submit]').click()
      await form.getByText('请填写媒体库名称').waitFor()
      await form.locator('[data-test=form-name] input').fill('  电影库 ')
      await form.locator('[data-test=form-type]').click()
      await page.locator('.n-base-select-option', { hasText: 'movie' }).click()
      await form.locator('[data-test=form-pick]').click()
      const picker = page.locator('[data-test=folder-picker]')
      await picker.locator('[data-test=folder-path] input').fill(root)
      await picker.locator('[data-test=folder-path] input').press('Enter')
      await picker.locator('.entry[data-name=films]').click()
      await picker.locator('[data-test=folder-current]').getByText(films, { exact: true }).waitFor()
      await picker.locator('[data-test=folder-choose]').click()
      await picker.waitFor({ state: 'detached' })
      assert.equal(await form.locator('[data-test=form-path] input').inputValue(), films)
      await form.locator('[data-test=form-users]').click()
      await page.locator('.n-base-select-option', { hasText: 'admin' }).click()
      await form.locator('[data-test=form-name] input').click()
      await shot(page, 'medias-create')
      await form.locator('[data-test=form-submit]').click()
      await form.waitFor({ state: 'hidden' })
      const row = page.locator('tr[data-name="电影库"]')
      await row.getByText(films, { exact: true }).waitFor()
      await row.getByText('管理员').waitFor()
      await shot(page, 'medias-list')

      // The same folder again is refused in the dialog.
      await page.locator('[data-test=media-create]').click()
      await form.locator('[data-test=form-name] input').fill('again')
      await form.locator('[data-test=form-type]').click()
      await page.locator('.n-base-select-option', { hasText: 'movie' }).click()
      await form.locator('[data-test=form-path] input').fill(films + '/')
      await form.locator('[data-test=form-submit]').click()
      await form.locator('[data-test=form-error]').getByText('该数据已存在,请勿重复创建').waitFor()
      await page.keyboard.press('Escape')
      await form.waitFor({ state: 'hidden' })

      // Browsable at once.
      await page.goto(server.base + '/web/movie/local')
      await page.locator('[data-test=library][data-name="电影库"]').waitFor()
      await page.locator('[data-test=library][data-name="电影库"]').getByText('Gamma').waitFor()

      // Indexing switched off in the stored option: the page says where to switch it on.
      server.sql(`UPDATE j_option SET option_value='{"authorization":"","enable":false}' WHERE option_key='meta'`)
      await page.goto(server.base + '/web/medias/subscription')
      await page.locator('tr[data-name="电影库"]').waitFor()
      await page.locator('[data-test=index-now]').click()
      await page.locator('[data-test=index-meta-off]').getByText('元数据设置').waitFor()
      server.sql(`UPDATE j_option SET option_value='{"authorization":"","enable":true}' WHERE option_key='meta'`)

      // A run: seen going on (the button disabled meanwhile), then finished.
      await page.locator('[data-test=index-now]').click()
      const state = page.locator('[data-test=index-state]')
      await page.locator('[data-test=index-state][data-phase=running]').waitFor({ timeout: 20000 })
      assert.equal(await page.locator('[data-test=index-now]').isDisabled(), true)
      await state.getByText('索引任务进行中').waitFor()
      await shot(page, 'medias-running')
      await page.locator('[data-test=index-state][data-phase=finished]').waitFor({ timeout: 60000 })
      await state.getByText('索引任务已完成').waitFor()
      assert.equal(await page.locator('[data-test=index-now]').isDisabled(), false)

      // The phone layout of the same page.
      const phone = await newPage(browser, PHONE)
      open.push(phone)
      await signIn(phone.page, server.base, 'admin', ADMIN_PASSWORD, '/web/medias/list')
      await phone.page.locator('tr[data-name="电影库"]').waitFor()
      const width = await phone.page.evaluate(() => document.documentElement.scrollWidth)
      assert.ok(width <= 390, `the phone page scrolls sideways (${width}px)`)
      await shot(phone.page, 'medias-phone')

      // Delete, confirmed: the row goes, the files stay.
      await page.locator('tr[data-name="电影库"] [data-test=media-delete]').click()
      await page.getByText('磁盘上的文件不会被删除').waitFor()
      await page.locator('.n-dialog__action button', { hasText: '删除' }).click()
      await page.getByText('还没有媒体库').waitFor()
      assert.ok(fs.existsSync(path.join(films, 'Beta.2002.webm')))
    }),
  )

  test(
    'a run shorter than a poll ends as done, and a run that failed shows the server\'s words',
    scenario('medias-short-run', pages, async () => {
      const empty = path.join(root, 'empty-films')
      fs.mkdirSync(empty, { recursive: true })
      const quick = await startServer({
        libraries: [{ id: 1, name: '空电影库', type: 'movie', path: empty }],
        options: [{ key: 'meta', value: '{"authorization":"","enable":true}' }],
      })
      try {
        const o = await newPage(browser, DESKTOP)
        open.push(o)
        const { page } = o
        await signIn(page, quick.base, 'admin', ADMIN_PASSWORD, '/web/medias/list')
        await page.locator('tr[data-name="空电影库"]').waitFor()
        const state = page.locator('[data-test=index-state]')
        await state.getByText('当前没有索引任务').waitFor()
        const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/medias/index' && r.request().method() === 'POST')
        await page.locator('[data-test=index-now]').click()
        assert.equal((await (await answered).json()).success, true)
        // Nothing to look up: the run is over before the first poll, which ends it.
        await page.locator('[data-test=index-state][data-phase=finished]').waitFor()
        assert.equal(await state.innerText(), '索引任务已完成')
        assert.equal(await page.locator('[data-test=index-error]').count(), 0)

        // The index route telling of a failed run (as a server does once a run could not
        // read its folders): the page says so in the server's words.
        await page.route('**/api/medias/index', (route) =>
          route.request().method() === 'GET'
            ? route.fulfill({ json: { success: true, data: { lastError: '媒体库文件夹无法读取：/srv/电影' } } })
            : route.fallback(),
        )
        await page.reload()
        await state.getByText('上次索引任务未能完成').waitFor()
        await page.locator('[data-test=index-error]').getByText('媒体库文件夹无法读取：/srv/电影').waitFor()
        await shot(page, 'medias-index-error')
      } finally {
        await quick.stop()
      }
    }),
  )
})
