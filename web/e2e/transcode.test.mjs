// The player of a catalogue entry in a real browser: a video the browser cannot play itself
// (MPEG-4 Part 2 and MP3 in Matroska, with a subtitle stream) is played as the server's HLS
// stream through hls.js, seeks restart ffmpeg at the seek's segment, the embedded subtitle
// shows as a text track, and leaving the page closes the session and removes its folder.
// On the movie folder page: an H.264 stream with a key frame every 10 s is copied in segments
// at its key frames, and a far seek shows the picture of the asked time; an HEVC file, which
// Chromium does not decode, is asked for as H.264.
// A wrapper named ffmpeg first on the server's PATH plays HLS runs at the media's own pace
// (-re), so that a seek lands beyond what is written.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, DESKTOP, PHONE, callApi, launchBrowser, newPage, scenario, shot, signIn, startServer } from './harness.mjs'
import { product } from './catalogue-fixture.mjs'

const USER = { name: 'viewer', password: 'viewer.pw1' }

function ffmpeg(cwd, args) {
  execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { cwd, stdio: ['ignore', 'ignore', 'pipe'] })
}

// 30 s of mpeg4 + mp3 with an SRT stream: neither plays in Chromium, so the player transcodes.
function makeLibrary(root) {
  const films = path.join(root, 'films')
  fs.mkdirSync(films, { recursive: true })
  const srt = path.join(root, 'in.srt')
  fs.writeFileSync(srt, '1\n00:00:01,000 --> 00:00:15,000\n第一句 Hello\n\n2\n00:00:18,000 --> 00:00:29,000\n第二句\n')
  ffmpeg(root, [
    '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=30',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30',
    '-i', srt, '-map', '0', '-map', '1', '-map', '2',
    '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'libmp3lame', '-c:s', 'srt', path.join(films, 't30.mkv'),
  ])
  fs.writeFileSync(path.join(films, 't30.zh.srt'), '1\n00:00:01,000 --> 00:00:04,000\n旁边的字幕\n')
  // The picture's grey level tells its time: Y = 16 + 3.5 t, so t = R / 4.075 in RGB.
  const gop10 = path.join(films, 'gop10')
  fs.mkdirSync(gop10)
  ffmpeg(root, [
    '-f', 'lavfi', '-i', "color=c=gray:s=160x120:r=25:d=60,format=yuv420p,geq=lum='16+3.5*T':cb=128:cr=128",
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=60',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '250', '-pix_fmt', 'yuv420p', '-c:a', 'aac', path.join(gop10, 'ramp.mkv'),
  ])
  ffmpeg(root, [
    '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
    '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-c:a', 'aac', path.join(gop10, 'hevc.mkv'),
  ])
  const bin = path.join(root, 'bin')
  fs.mkdirSync(bin)
  fs.writeFileSync(
    path.join(bin, 'ffmpeg'),
    '#!/bin/sh\ncase " $* " in\n  *" -f hls "*) exec /usr/bin/ffmpeg -re "$@" ;;\nesac\nexec /usr/bin/ffmpeg "$@"\n',
    { mode: 0o755 },
  )
  const entry = { id: 1, gv: 'gv1', lib: 1, type: 'movie', title: '测试片', genres: ['Drama'], path: path.join(films, 't30.mkv') }
  return {
    bin,
    libraries: [{ id: 1, name: 'Films', type: 'movie', path: films }],
    catalogue: `BEGIN;\n${product(entry)}\nCOMMIT;\n`,
  }
}

describe('the transcoding player in the browser', () => {
  let root
  let server
  let browser
  const open = []
  const pages = () => open.map((o) => o.page)

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-transcode-'))
    const lib = makeLibrary(root)
    server = await startServer({
      libraries: lib.libraries,
      catalogue: lib.catalogue,
      env: { PATH: `${lib.bin}:${process.env.PATH ?? '/usr/bin:/bin'}` },
    })
    const admin = await callApi(server.base, 'POST', '/api/action/login', { username: 'admin', password: ADMIN_PASSWORD })
    const made = await callApi(server.base, 'POST', '/api/users/create', { ...USER, displayName: '观众' }, admin.data.token)
    assert.equal(made.success, true, JSON.stringify(made))
    const id = server.sql(`SELECT id FROM j_user WHERE name='${USER.name}'`)
    await server.link(admin.data.token, [1], [id])
    browser = await launchBrowser()
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    await browser?.close()
    await server?.stop()
    if (root) fs.rmSync(root, { recursive: true, force: true })
  })

  async function fresh(screen) {
    const o = await newPage(browser, screen)
    open.push(o)
    await signIn(o.page, server.base, USER.name, USER.password, '/web/search/gv1')
    await o.page.locator('[data-test=detail-title]').getByText('测试片').waitFor()
    return o
  }

  const sessionFolder = (uid) => path.join(server.dir, 'tmp', 'transcodes', uid)
  const transcodes = (req) => new URL(req.url()).pathname.startsWith('/api/transcodes')
  const video = (page) => page.locator('[data-test=video-player] video')
  const currentTime = (page) => video(page).evaluate((v) => v.currentTime)
  async function playsPast(page, t) {
    await page.waitForFunction((want) => {
      const v = document.querySelector('[data-test=video-player] video')
      return v && !v.paused && v.currentTime > want
    }, t, { timeout: 60_000 })
  }
  async function folderGone(uid) {
    for (let i = 0; i < 100 && fs.existsSync(sessionFolder(uid)); i++) await new Promise((r) => setTimeout(r, 100))
    return !fs.existsSync(sessionFolder(uid))
  }

  test(
    'plays through hls.js, seeks by restarting ffmpeg, shows the embedded subtitle, and closes on leave (desktop)',
    scenario('transcode-desktop', pages, async () => {
      const { page } = await fresh(DESKTOP)
      assert.equal(await page.evaluate(() => MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E,mp4a.40.2"')), true)
      const bodies = []
      page.on('request', (r) => {
        if (transcodes(r) && r.method() === 'POST') bodies.push([new URL(r.url()).pathname, r.postDataJSON()])
      })

      await page.locator('[data-test=detail-play]').click()
      const player = page.locator('[data-test=video-player]')
      await page.locator('[data-test=video-waiting]').waitFor()
      await shot(page, 'transcode-waiting-desktop')
      await page.waitForFunction(() => document.querySelector('[data-test=video-player]')?.dataset.uid, null, { timeout: 30_000 })
      const uid = await player.getAttribute('data-uid')
      assert.deepEqual(bodies, [
        ['/api/transcodes-info', { mediapath: '/1/t30.mkv' }],
        ['/api/transcodes', { mediapath: '/1/t30.mkv' }],
      ])
      assert.equal(await player.getAttribute('data-mode'), 'hls')
      await video(page).evaluate((v) => (v.muted = true))
      await playsPast(page, 4)

      // The embedded subtitle, then the one beside the file, as the shown text track.
      await page.locator('[data-test=subtitle-choice]').click()
      await page.locator('.n-base-select-option').getByText('默认', { exact: true }).click()
      await page.waitForFunction(() => {
        const v = document.querySelector('[data-test=video-player] video')
        const t = v?.textTracks[0]
        return t && t.mode === 'showing' && t.activeCues && t.activeCues.length > 0 && t.activeCues[0].text === '第一句 Hello'
      })
      await shot(page, 'transcode-playing-desktop')

      // A seek beyond what is written: one POST on the segment grid, then play goes on there.
      const seek = page.waitForRequest((r) => transcodes(r) && r.method() === 'POST' && r.url().endsWith(`/api/transcodes/${uid}`))
      await video(page).evaluate((v) => (v.currentTime = 20))
      assert.deepEqual((await seek).postDataJSON(), { startTimeTicks: 20 })
      await playsPast(page, 22)
      assert.ok((await currentTime(page)) < 29)
      await page.waitForFunction(() => {
        const t = document.querySelector('[data-test=video-player] video')?.textTracks[0]
        return t && t.activeCues && t.activeCues.length > 0 && t.activeCues[0].text === '第二句'
      })
      await shot(page, 'transcode-seeked-desktop')
      assert.equal(await player.getAttribute('data-fatal'), '0')
      assert.equal(await player.getAttribute('data-uid'), uid, 'the same session plays on')
      assert.ok(fs.existsSync(sessionFolder(uid)))

      // Leaving the page closes the session: the DELETE goes out and the folder goes.
      const closed = page.waitForRequest((r) => r.method() === 'DELETE' && r.url().endsWith(`/api/transcodes/${uid}`))
      await page.locator('[data-test=detail-hero]').getByRole('button', { name: '返回' }).click()
      await page.waitForURL((u) => u.pathname === '/web/search/list')
      await closed
      assert.ok(await folderGone(uid), 'the session folder stays')

      // So does leaving the document (a load of another address, a closed tab).
      await page.goto(server.base + '/web/search/gv1')
      await page.locator('[data-test=detail-play]').click()
      await page.waitForFunction(() => document.querySelector('[data-test=video-player]')?.dataset.uid, null, { timeout: 30_000 })
      const second = await player.getAttribute('data-uid')
      assert.notEqual(second, uid)
      await page.goto(server.base + '/web/')
      assert.ok(await folderGone(second), 'the session folder stays after the page went')
    }),
  )

  // The time the shown picture is of, and the element's own time, read together.
  const pictureTime = (page) =>
    video(page).evaluate((v) => {
      const c = document.createElement('canvas')
      c.width = v.videoWidth
      c.height = v.videoHeight
      const g = c.getContext('2d')
      g.drawImage(v, 0, 0)
      const [r] = g.getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data
      return { shown: r / 4.075, at: v.currentTime }
    })

  test(
    'a file with a key frame every 10 s plays from the folder page and a far seek shows the asked time',
    scenario('transcode-gop10', pages, async () => {
      const o = await newPage(browser, DESKTOP)
      open.push(o)
      const { page } = o
      await signIn(page, server.base, USER.name, USER.password, `/web/movie/1?path=${encodeURIComponent('/1/gop10')}`)
      const bodies = []
      page.on('request', (r) => {
        if (transcodes(r) && r.method() === 'POST') bodies.push([new URL(r.url()).pathname, r.postDataJSON()])
      })
      await page.locator('[data-test=file-row]').filter({ hasText: 'ramp' }).locator('[data-test=file-label]').click()
      const player = page.locator('[data-test=video-player]')
      await page.waitForFunction(() => document.querySelector('[data-test=video-player]')?.dataset.uid, null, { timeout: 60_000 })
      const uid = await player.getAttribute('data-uid')
      assert.deepEqual(bodies.slice(0, 2), [
        ['/api/transcodes-info', { mediapath: '/1/gop10/ramp.mkv' }],
        ['/api/transcodes', { mediapath: '/1/gop10/ramp.mkv' }],
      ])
      const playlist = fs.readFileSync(path.join(sessionFolder(uid), 'index.m3u8'), 'utf8')
      assert.deepEqual(playlist.match(/#EXTINF:[0-9.]+/g).map((l) => Math.round(Number(l.slice(8)))), [10, 10, 10, 10, 10, 10])
      await video(page).evaluate((v) => (v.muted = true))
      await playsPast(page, 1)

      const seek = page.waitForRequest((r) => transcodes(r) && r.method() === 'POST' && r.url().endsWith(`/api/transcodes/${uid}`))
      await video(page).evaluate((v) => (v.currentTime = 45))
      assert.deepEqual((await seek).postDataJSON(), { startTimeTicks: 45 })
      await playsPast(page, 46)
      await video(page).evaluate((v) => v.pause())
      const { shown, at } = await pictureTime(page)
      assert.ok(at > 45 && at < 55, `played on at ${at}`)
      assert.ok(Math.abs(shown - at) < 1.5, `the picture of ${shown} s is shown at ${at} s`)
      await shot(page, 'transcode-gop10-seeked-desktop')
      assert.equal(await player.getAttribute('data-fatal'), '0')
      assert.equal(await player.getAttribute('data-uid'), uid, 'the same session plays on')
      await page.getByRole('button', { name: '关闭播放器' }).click()
      assert.ok(await folderGone(uid), 'the session folder stays')
    }),
  )

  test(
    'an HEVC file on the folder page is asked for as H.264 and shows its picture (phone)',
    scenario('transcode-hevc-phone', pages, async () => {
      const o = await newPage(browser, PHONE)
      open.push(o)
      const { page } = o
      assert.equal(await page.evaluate(() => MediaSource.isTypeSupported('video/mp4; codecs="hvc1.1.6.L120.90"')), false)
      await signIn(page, server.base, USER.name, USER.password, `/web/movie/1?path=${encodeURIComponent('/1/gop10')}`)
      const started = page.waitForRequest((r) => transcodes(r) && r.method() === 'POST' && new URL(r.url()).pathname === '/api/transcodes')
      await page.locator('[data-test=file-row]').filter({ hasText: 'hevc' }).locator('[data-test=file-label]').click()
      assert.deepEqual((await started).postDataJSON(), { mediapath: '/1/gop10/hevc.mkv', vcodec: 'libx264' })
      await page.waitForFunction(() => document.querySelector('[data-test=video-player]')?.dataset.uid, null, { timeout: 60_000 })
      await video(page).evaluate((v) => (v.muted = true))
      await playsPast(page, 1)
      assert.ok((await video(page).evaluate((v) => v.videoWidth)) > 0, 'a picture is shown')
      await page.locator('[data-test=video-player]').scrollIntoViewIfNeeded()
      await shot(page, 'transcode-hevc-folder-phone')
      await page.getByRole('button', { name: '关闭播放器' }).click()
    }),
  )

  test(
    'the player on a phone, closed by its button',
    scenario('transcode-phone', pages, async () => {
      const { page } = await fresh(PHONE)
      await page.locator('[data-test=detail-play]').click()
      const player = page.locator('[data-test=video-player]')
      await page.waitForFunction(() => document.querySelector('[data-test=video-player]')?.dataset.uid, null, { timeout: 30_000 })
      const uid = await player.getAttribute('data-uid')
      await video(page).evaluate((v) => (v.muted = true))
      await playsPast(page, 2)
      await page.locator('[data-test=subtitle-choice]').click()
      await page.locator('.n-base-select-option').getByText('t30.zh', { exact: true }).click()
      await page.waitForFunction(() => document.querySelector('[data-test=video-player] video')?.textTracks[0]?.mode === 'showing')
      await player.scrollIntoViewIfNeeded()
      await shot(page, 'transcode-playing-phone')
      const closed = page.waitForRequest((r) => r.method() === 'DELETE' && r.url().endsWith(`/api/transcodes/${uid}`))
      await page.getByRole('button', { name: '关闭播放器' }).click()
      await closed
      assert.ok(await folderGone(uid), 'the session folder stays')
    }),
  )
})
