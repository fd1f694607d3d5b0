// The administrator's system pages in a real browser against the real server: the dashboard
// with its refresh, the logs page, and both settings pages.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, DESKTOP, PHONE, launchBrowser, newPage, scenario, shot, signIn, startServer } from './harness.mjs'

const line = (level, msg, extra = {}) =>
  JSON.stringify({ time: '2026-12-16T10:00:00.123+08:00', level, msg, ...extra }) + '\n'

describe('system pages in the browser', () => {
  let server
  let browser
  let logs // the server's log folder
  let production // a build that writes log files
  const open = []
  const pages = () => open.map((o) => o.page)

  async function admin(screen = DESKTOP, from = '/web/') {
    const o = await newPage(browser, screen)
    open.push(o)
    await signIn(o.page, server.base, 'admin', ADMIN_PASSWORD, from)
    return o
  }

  before(async () => {
    server = await startServer({
      libraries: [{ id: 1, name: '电影', type: 'movie', path: '/nonexistent/films' }],
      catalogue:
        "INSERT INTO j_product(gv, media_id, type, title, success) VALUES ('m1',1,'movie','甲',1), ('m2',1,'movie','乙',0), ('t1',1,'tv','丙',1);",
    })
    browser = await launchBrowser()
    logs = path.join(server.dir, 'tmp', 'logs')
    production = fs.existsSync(path.join(logs, 'apps.log'))
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    await browser?.close()
    await server?.stop()
  })

  test(
    'the dashboard shows the five status rows and the counts',
    scenario('dashboard', pages, async () => {
      // The fresh server's log files are empty: reading them is no failed request.
      const o = await newPage(browser, DESKTOP)
      open.push(o)
      const { page } = o
      const failed = []
      page.on('response', (r) => r.status() >= 400 && failed.push(`${r.status()} ${new URL(r.url()).pathname}`))
      page.on('console', (m) => m.type() === 'error' && failed.push(m.text()))
      await signIn(page, server.base, 'admin', ADMIN_PASSWORD, '/web/')
      const rows = page.locator('[data-test=panel-tasks] li')
      await rows.nth(4).waitFor()
      assert.equal(await rows.count(), 5)
      const titles = await rows.locator('.n-tag').allTextContents()
      assert.deepEqual(titles.map((t) => t.trim()), ['系统启动', '运行时长', '当前版本', '文件监控', '索引元数据'])
      // The time since start in Chinese units, not the API's "2.5s".
      assert.match(await page.locator('[data-test=task-1]').innerText(), /^(不到 1 秒|(\d+ (天|小时|分) )*\d+ 秒)$/)
      if (production) {
        assert.equal(fs.statSync(path.join(logs, 'apps.log')).size, 0)
        await page.locator('[data-test=panel-events]').getByText('暂无动态').waitFor()
        const logsRead = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/system/logs')
        await page.goto(server.base + '/web/logs')
        await logsRead
        if (fs.statSync(path.join(logs, 'sys.log')).size === 0) await page.getByText('日志是空的').waitFor()
        await page.goto(server.base + '/web/')
        await page.locator('[data-test=panel-events]').getByText('暂无动态').waitFor()
        assert.deepEqual(failed, [])
      }
      assert.match(await rows.nth(3).textContent(), /未启用/)
      assert.match(await page.locator('[data-test=stat-medias]').textContent(), /媒体库\s*1/)
      assert.match(await page.locator('[data-test=stat-users]').textContent(), /账号\s*1/)
      assert.match(await page.locator('[data-test=stat-movies]').textContent(), /电影\s*2.*已匹配元数据 1 部/)
      assert.match(await page.locator('[data-test=stat-tvs]').textContent(), /电视剧\s*1.*已匹配元数据 1 部/)
      assert.match(await page.locator('[data-test=stat-memory]').textContent(), /\d+\.\d MiB/)
      await page.locator('[data-test=panel-transcodes]').getByText('当前没有进行中的转码').waitFor()
      await shot(page, 'dashboard-desktop')
      const phone = await admin(PHONE)
      await phone.page.locator('[data-test=panel-tasks] li').nth(4).waitFor()
      await shot(phone.page, 'dashboard-phone')
    }),
  )

  test(
    'the next refresh of the dashboard shows a line appended to an old application log',
    scenario('dashboard-poll', pages, async () => {
      if (!production) return
      const apps = path.join(logs, 'apps.log')
      fs.appendFileSync(apps, line('INFO', '创建媒体库: 1'))
      // An hour old: a browser left to its cache would keep answering with this version.
      execFileSync('touch', ['-d', '-1 hour', apps])
      const { page } = await admin()
      const events = page.locator('[data-test=panel-events]')
      await events.getByText('创建媒体库: 1').waitFor()
      fs.appendFileSync(apps, line('INFO', '删除媒体库: 1'))
      await events.getByText('删除媒体库: 1').waitFor({ timeout: 30_000 })
      const msgs = await events.locator('li .row-main').allTextContents()
      assert.match(msgs[0], /删除媒体库: 1/, 'the newest line comes first')
    }),
  )

  test(
    'a long application log shows its newest lines and no cut first line',
    scenario('dashboard-long-log', pages, async () => {
      if (!production) return
      const apps = path.join(logs, 'apps.log')
      let text = ''
      for (let i = 0; text.length < 70 * 1024; i++) text += line('INFO', `更新媒体库: ${i}`, { pad: 'x'.repeat(200) })
      fs.writeFileSync(apps, text)
      const { page } = await admin()
      const events = page.locator('[data-test=panel-events] li')
      await events.first().waitFor()
      const last = text.trimEnd().split('\n').length - 1
      assert.match(await events.first().textContent(), new RegExp(`更新媒体库: ${last}\\b`))
      for (const t of await events.locator('.row-main').allTextContents()) assert.match(t, /^\s*更新媒体库: \d+/)
    }),
  )

  test(
    'the logs page shows markup in a message as text and filters by level',
    scenario('logs', pages, async () => {
      if (production) {
        fs.appendFileSync(path.join(logs, 'sys.log'), line('WARN', 'probe failed', { path: '/a&b' }))
        fs.appendFileSync(path.join(logs, 'sys.log'), line('ERROR', '<img src=x onerror=alert(1)>', { '!BADKEY': 'boom' }))
      }
      const { page } = await admin(DESKTOP, '/web/logs')
      let dialogs = 0
      page.on('dialog', async (d) => {
        dialogs++
        await d.dismiss()
      })
      if (!production) {
        await page.getByText('没有系统日志文件').waitFor()
        await shot(page, 'logs-desktop')
        return
      }
      const lines = page.locator('[data-test=logs-lines] li')
      await lines.first().waitFor()
      assert.equal((await lines.first().locator('.msg').textContent()).trim(), '<img src=x onerror=alert(1)>')
      assert.equal(await page.locator('[data-test=logs-lines] img').count(), 0)
      assert.match(await lines.first().textContent(), /!BADKEY=boom/)
      await page.locator('[data-test=logs-level]').getByText('警告').click()
      await page.waitForFunction(() =>
        [...document.querySelectorAll('[data-test=logs-lines] li')].every((li) => li.dataset.level === 'WARN'),
      )
      assert.match(await lines.first().textContent(), /probe failed.*path=\/a&b/)
      await page.locator('[data-test=logs-level]').getByText('全部').click()
      await page.locator('[data-test=logs-lines] li').nth(1).waitFor()
      await page.locator('[data-test=logs-level] .n-radio-button--checked').getByText('全部').waitFor()
      await shot(page, 'logs-desktop')
      const phone = await admin(PHONE, '/web/logs')
      await phone.page.locator('[data-test=logs-lines] li').first().waitFor()
      await shot(phone.page, 'logs-phone')
      assert.equal(dialogs, 0)
    }),
  )

  test(
    'saving the metadata settings with the field empty keeps the stored authorization',
    scenario('meta', pages, async () => {
      const { page } = await admin(DESKTOP, '/web/settings/meta')
      const stored = () => server.sql("SELECT option_value FROM j_option WHERE option_key='meta'")
      await page.locator('[data-test=meta-fresh]').waitFor()
      const field = page.locator('[data-test=meta-authorization] input')
      assert.equal(await field.getAttribute('type'), 'password')
      assert.equal(await field.getAttribute('autocomplete'), 'new-password')
      await field.fill('  tok-browser\n')
      await page.locator('[data-test=meta-save]').click()
      await page.locator('.n-message__content').getByText('已保存', { exact: true }).waitFor()
      assert.equal(await field.inputValue(), '')
      assert.equal(stored(), '{"authorization":"tok-browser"}')
      await page.locator('[data-test=meta-enable]').click()
      const saved = page.waitForResponse((r) => r.url().endsWith('/api/option/meta') && r.request().method() === 'POST')
      await page.locator('[data-test=meta-save]').click()
      const answer = await (await saved).text()
      assert.equal(answer, '{"success":true,"data":{"meta":{"enable":true}}}')
      assert.equal(stored(), '{"authorization":"tok-browser","enable":true}')
      assert.equal(await field.inputValue(), '')
      await page.reload()
      await page.locator('[data-test=meta-enable].n-switch--active').waitFor()
      assert.equal(await page.locator('[data-test=meta-fresh]').count(), 0)
      await shot(page, 'meta-desktop')
      const phone = await admin(PHONE, '/web/settings/meta')
      await phone.page.locator('[data-test=meta-enable]').waitFor()
      await shot(phone.page, 'meta-phone')
    }),
  )

  test(
    'the encoding settings offer what ffmpeg lists and save all four values',
    scenario('encoding', pages, async () => {
      const fake = path.join(server.dir, 'fake-ffmpeg')
      fs.writeFileSync(
        fake,
        [
          '#!/bin/sh',
          'case "$*" in',
          "  -version) printf 'ffmpeg version stand-in\\n' ;;",
          "  *-hwaccels*) printf 'Hardware acceleration methods:\\nvdpau\\ncuda\\n\\n' ;;",
          "  *-encoders*) printf 'Encoders:\\n ------\\n V....D libx264   libx264 H.264 (codec h264)\\n V....D libaom-av1   AV1 (codec av1)\\n' ;;",
          // The test encode of a save goes to the real ffmpeg.
          '  *) exec ffmpeg "$@" ;;',
          'esac',
          'exit 0',
          '',
        ].join('\n'),
        { mode: 0o755 },
      )
      const { page } = await admin(DESKTOP, '/web/settings/encodingsettings')
      await page.locator('[data-test=enc-in-use]').getByText('ffmpeg', { exact: true }).waitFor()
      await page.locator('[data-test=enc-ffmpeg] input').fill(fake + ' ')
      const sent = page.waitForRequest((r) => r.url().endsWith('/api/option/encodingsetting') && r.method() === 'POST')
      await page.locator('[data-test=enc-save]').click()
      assert.deepEqual(JSON.parse((await sent).postData()), {
        ffmpeg: fake,
        hwaccel: 'default',
        threads: 0,
        videoEncodecs: 'default',
      })
      await page.locator('[data-test=enc-in-use]').getByText(fake).waitFor()
      const options = async (select) => {
        await page.locator(`[data-test=${select}]`).click()
        const menu = page.locator('.n-base-select-menu:visible')
        await menu.waitFor()
        return (await menu.locator('.n-base-select-option').allTextContents()).map((t) => t.trim())
      }
      assert.deepEqual(await options('enc-hwaccel'), ['默认（不指定）', 'vdpau', 'cuda'])
      await page.locator('.n-base-select-menu:visible .n-base-select-option').getByText('cuda').click()
      await page.locator('.n-base-select-menu:visible').waitFor({ state: 'detached' })
      assert.deepEqual(await options('enc-encoder'), ['默认（不指定）', 'libx264', 'libaom-av1'])
      await page.locator('.n-base-select-menu:visible .n-base-select-option').getByText('libaom-av1').click()
      await page.locator('.n-base-select-menu:visible').waitFor({ state: 'detached' })
      await page.locator('[data-test=enc-threads] input').fill('2.6')
      await page.locator('[data-test=enc-threads] input').blur()
      const second = page.waitForRequest((r) => r.url().endsWith('/api/option/encodingsetting') && r.method() === 'POST')
      await page.locator('[data-test=enc-save]').click()
      const body = JSON.parse((await second).postData())
      assert.deepEqual(Object.keys(body).sort(), ['ffmpeg', 'hwaccel', 'threads', 'videoEncodecs'])
      assert.equal(body.hwaccel, 'cuda')
      assert.equal(body.videoEncodecs, 'libaom-av1')
      assert.ok(Number.isInteger(body.threads), `threads ${body.threads}`)
      // This host has no CUDA device: the test encode fails, and nothing is saved.
      await page.locator('[data-test=enc-error]').getByText('这组转码设置无法试转码，请换一种硬件加速或视频编码').waitFor()
      await shot(page, 'encoding-refused-desktop')
      await page.locator('[data-test=enc-hwaccel]').click()
      await page.locator('.n-base-select-menu:visible .n-base-select-option').getByText('默认（不指定）').click()
      await page.locator('.n-base-select-menu:visible').waitFor({ state: 'detached' })
      await page.locator('[data-test=enc-save]').click()
      // The first save's message may still show: the save is over when its button stops
      // loading (until then its answer may still overwrite the form).
      await page.locator('[data-test=enc-save].n-button--loading').waitFor({ state: 'detached' })
      await page.locator('.n-message__content').getByText('已保存', { exact: true }).first().waitFor()
      await shot(page, 'encoding-desktop')

      // A program that is not there is refused; the one in use stays.
      await page.locator('[data-test=enc-ffmpeg] input').fill('/nope/ffmpeg')
      await page.locator('[data-test=enc-save]').click()
      await page.locator('[data-test=enc-error]').getByText('无法运行这个 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径').waitFor()
      await page.locator('[data-test=enc-in-use]').getByText(fake).waitFor()
      const phone = await admin(PHONE, '/web/settings/encodingsettings')
      await phone.page.locator('[data-test=enc-in-use]').getByText(fake).waitFor()
      await shot(phone.page, 'encoding-phone')
    }),
  )
})
