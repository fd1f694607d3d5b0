// The library pages in a real browser against the real server over libraries the test makes:
// videos and music play from the file route with seeking, play lists are kept, the manga
// reader shows the pages in the server's order, and the administrator picks server folders.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, callApi, launchBrowser, newPage, scenario, shot, signIn, startServer } from './harness.mjs'
import { LIB, MARKUP_NAME, PAGE_WIDTHS, makeLibraries } from './library-fixture.mjs'

const ADMIN_API = /^\/api\/(users|medias?|option|system|file|live\/(create|\d+$))/
const USER = { name: 'reader', password: 'reader.pw1' }

describe('library pages in the browser', () => {
  let root
  let server
  let browser
  let user // the ordinary account's page, signed in once
  let userToken
  const open = []
  const userCalls = []
  const dialogs = []

  const pages = () => open.map((o) => o.page)
  async function fresh() {
    const o = await newPage(browser)
    o.page.on('dialog', (d) => {
      dialogs.push(d.message())
      void d.dismiss()
    })
    open.push(o)
    return o
  }

  const api = (method, route, body, token) => callApi(server.base, method, route, body, token)

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-lib-'))
    const libraries = makeLibraries(root)
    server = await startServer({ libraries })
    const admin = await api('POST', '/api/action/login', { username: 'admin', password: ADMIN_PASSWORD })
    const adminToken = admin.data.token
    const made = await api('POST', '/api/users/create', { ...USER, displayName: '读者' }, adminToken)
    assert.equal(made.success, true, JSON.stringify(made))
    const userId = server.sql(`SELECT id FROM j_user WHERE name='${USER.name}'`)
    await server.link(adminToken, libraries.map((l) => l.id), [userId])
    browser = await launchBrowser()

    user = await fresh()
    user.page.on('request', (r) => userCalls.push(new URL(r.url()).pathname))
    await user.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base })
    await signIn(user.page, server.base, USER.name, USER.password, '/web/movie/local')
    userToken = (await user.context.cookies()).find((c) => c.name === 'auth')?.value
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    assert.deepEqual(dialogs, [], 'a name was run as markup')
    assert.deepEqual(userCalls.filter((p) => ADMIN_API.test(p)), [], 'an ordinary account called administrator routes')
    await browser?.close()
    await server?.stop()
    if (root) fs.rmSync(root, { recursive: true, force: true })
  })

  // Answers of the file route seen by a page, for the byte-range checks.
  function mediaAnswers(page) {
    const seen = []
    page.on('response', (r) => {
      const u = new URL(r.url())
      if (u.pathname.startsWith('/mediaserver/')) {
        seen.push({ path: u.pathname, status: r.status(), range: r.headers()['content-range'] ?? '' })
      }
    })
    return seen
  }

  const labels = (page, scope = page) => scope.locator('[data-test=file-row]:visible [data-test=file-label]').allInnerTexts()
  const row = (scope, label) => scope.locator(`[data-test=file-row][data-label="${label.replaceAll('"', '\\"')}"]`)

  // The video element plays `url` as answered, can seek anywhere (the server answers byte
  // ranges), and goes on playing after the seek.
  async function playsAndSeeks(page, url, seen) {
    const video = page.locator('[data-test=video]')
    await video.waitFor()
    assert.equal(await video.getAttribute('src'), url)
    await page.waitForFunction(() => {
      const v = document.querySelector('[data-test=video]')
      return v && !v.paused && v.currentTime > 0.3
    })
    const seek = await page.evaluate(async () => {
      const v = document.querySelector('[data-test=video]')
      const seekable = v.seekable.length ? v.seekable.end(v.seekable.length - 1) : 0
      await new Promise((resolve) => {
        v.addEventListener('seeked', resolve, { once: true })
        v.currentTime = 2.5
      })
      return { duration: v.duration, seekable, at: v.currentTime }
    })
    assert.ok(seek.duration > 3.5, `duration ${seek.duration}`)
    assert.ok(seek.seekable > 3.5, `the whole clip is seekable (${seek.seekable})`)
    assert.ok(Math.abs(seek.at - 2.5) < 0.6, `landed at ${seek.at}`)
    await page.waitForFunction(() => document.querySelector('[data-test=video]').currentTime > 2.8)
    const ranged = seen.filter((a) => a.path === url && a.status === 206)
    assert.ok(ranged.length > 0, `no 206 answer for ${url}: ${JSON.stringify(seen)}`)
    for (const a of ranged) assert.match(a.range, /^bytes \d+-\d+\/\d+$/)
  }

  test(
    'a movie library opens a folder whose video plays and seeks through byte ranges',
    scenario('movie', pages, async () => {
      const { page } = user
      const seen = mediaAnswers(page)
      const lib = page.locator('[data-test=library][data-name="电影 Films"]')
      await lib.waitFor()
      assert.deepEqual(await lib.locator('[data-test=cover-card]').evaluateAll((cs) => cs.map((c) => c.dataset.title)), [
        'films',
        'Alien',
        'Best + Worst #1',
        'empty',
      ])
      // Covers are fetched as answered; a folder without an image shows a placeholder.
      const cover = lib.locator('[data-test=cover-card][data-title=films] img')
      assert.equal(await cover.getAttribute('src'), '/mediaserver/4/cover.jpg')
      await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await cover.elementHandle())
      assert.equal(await lib.locator('[data-test=cover-card][data-title=empty] img').count(), 0)
      await shot(page, 'movie-libraries')

      await lib.locator('[data-test=cover-card][data-title=films]').click()
      await page.waitForURL((u) => u.pathname === '/web/movie/4' && u.searchParams.get('path') === '/4')
      await page.locator('[data-test=folder-name]').getByText('films').waitFor()
      assert.deepEqual(await labels(page), ['trailer'])
      await row(page, 'trailer').locator('button').first().click()
      await playsAndSeeks(page, '/mediaserver/4/trailer.webm', seen)
      await shot(page, 'movie-playing')

      // A "+" and a "#" in a folder name survive the page address.
      await page.goto(server.base + '/web/movie/local')
      await lib.locator('[data-test=cover-card][data-title="Best + Worst #1"]').click()
      await page.locator('[data-test=folder-name]').getByText('Best + Worst #1').waitFor()
      assert.equal(new URL(page.url()).searchParams.get('path'), '/4/Best + Worst #1')
      assert.deepEqual(await labels(page), ['Best'])
    }),
  )

  test(
    'awkward file names show as text, play as answered and copy as a link with the token',
    scenario('movie-names', pages, async () => {
      const { page } = user
      const seen = mediaAnswers(page)
      await page.goto(`${server.base}/web/movie/4?path=${encodeURIComponent('/4/Alien')}`)
      await page.locator('[data-test=file-list]').waitFor()
      // The file named only ".webm" has no name in the answer and is labelled by its path.
      assert.deepEqual(await labels(page), ['.webm', MARKUP_NAME, 'Clip 1 #100%'])
      assert.equal(await page.locator('img[src="x"]').count(), 0)
      await shot(page, 'movie-names')

      const url = '/mediaserver/4/Alien/Clip%201%20%23100%25.webm'
      await row(page, 'Clip 1 #100%').locator('button').first().click()
      await playsAndSeeks(page, url, seen)

      await row(page, 'Clip 1 #100%').locator('[data-test=file-copy]').click()
      await page.getByText('链接已复制').waitFor()
      const link = await page.evaluate(() => navigator.clipboard.readText())
      assert.ok(link.startsWith(`${server.base}${url}?token=`), link)
      // The link plays without the browser's cookie, and opens nothing of the API.
      const res = await fetch(link, { headers: { Range: 'bytes=0-99' } })
      assert.equal(res.status, 206)
      assert.equal((await res.arrayBuffer()).byteLength, 100)
      const linkToken = new URL(link).searchParams.get('token')
      assert.notEqual(linkToken, userToken)
      const api = await fetch(`${server.base}/api/user?token=${encodeURIComponent(linkToken)}`)
      assert.deepEqual(await api.json(), { code: -1, msg: '请先登录' })

      // A folder without videos and a folder that is not there read differently.
      await page.goto(`${server.base}/web/movie/4?path=${encodeURIComponent('/4/empty')}`)
      await page.locator('[data-test=folder-empty]').waitFor()
      await page.goto(`${server.base}/web/movie/4?path=${encodeURIComponent('/4/nope')}`)
      await page.locator('[data-test=folder-missing]').waitFor()
      // A path of another library is the server's refusal, in plain words.
      await page.goto(`${server.base}/web/movie/4?path=${encodeURIComponent('/8/show')}`)
      await page.locator('[data-test=page-state]').getByText('文件或条目不存在').waitFor()
    }),
  )

  test(
    'a show lists its seasons, empty and unreadable ones told apart, and an episode plays and seeks',
    scenario('tv', pages, async () => {
      const { page } = user
      const seen = mediaAnswers(page)
      await page.goto(server.base + '/web/tv/local')
      await page.locator('[data-test=library][data-name=Shows] [data-test=cover-card][data-title=show]').click()
      await page.waitForURL((u) => u.pathname === '/web/tv/8' && u.searchParams.get('path') === '/8/show')
      const tabs = page.locator('[data-test=seasons] .n-tabs-tab')
      await tabs.first().waitFor()
      assert.deepEqual(await tabs.allInnerTexts(), ['show', 'Extras', 'Season 1', 'ep.webm'])
      assert.deepEqual(await labels(page), ['Pilot', 'ep'])

      await tabs.getByText('Extras').click()
      await page.locator('[data-test=season-empty]:visible').waitFor()
      await tabs.getByText('ep.webm').click()
      await page.locator('[data-test=season-unlisted]:visible').waitFor()

      await tabs.getByText('Season 1').click()
      await row(page, 'E01 #1').locator('button').first().click()
      await playsAndSeeks(page, '/mediaserver/8/show/Season%201/E01%20%231.webm', seen)
      await shot(page, 'tv-playing')
    }),
  )

  test(
    'music plays from a library in the frame player, and a play list is made, played and emptied',
    scenario('music', pages, async () => {
      const { page } = user
      await page.goto(server.base + '/web/music/local')
      const lib = page.locator('[data-test=library][data-name=Music]')
      await lib.waitFor()
      assert.deepEqual(await lib.locator('[data-test=cover-card]').evaluateAll((cs) => cs.map((c) => c.dataset.title)), [
        '全部音乐',
        'music',
        'Album',
      ])
      await shot(page, 'music-libraries')

      // The whole library is asked for without any path.
      const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/music/7')
      await lib.locator('[data-test=cover-card][data-title=全部音乐]').click()
      assert.equal((await asked).postData(), '{}')
      await page.waitForURL((u) => u.pathname === '/web/music/local/7' && !u.searchParams.has('path'))
      await page.locator('[data-test=file-list]').waitFor()
      assert.deepEqual(await labels(page), ['01 晨曲', '02 Second #2', 'a'])

      await row(page, '01 晨曲').locator('button').first().click()
      const audio = page.locator('[data-test=player-audio]')
      await page.waitForFunction(() => document.querySelector('[data-test=player-audio]').currentTime > 0.5)
      assert.equal(await audio.getAttribute('src'), '/mediaserver/7/Album/01%20%E6%99%A8%E6%9B%B2.mp3')
      await page.locator('[data-test=player-next]').click()
      await page.locator('[data-test=player-title]').getByText('02 Second #2').waitFor()
      await page.waitForFunction(() => {
        const a = document.querySelector('[data-test=player-audio]')
        return a.src.endsWith('/02%20Second%20%232.mp3') && a.currentTime > 0.3
      })
      // The player's bar seeks: a click three quarters along lands past 4 s of the 6 s tone.
      const bar = await page.locator('[data-test=player-seek]').boundingBox()
      await page.mouse.click(bar.x + bar.width * 0.75, bar.y + bar.height / 2)
      await page.waitForFunction(() => {
        const a = document.querySelector('[data-test=player-audio]')
        return a.src.endsWith('/02%20Second%20%232.mp3') && a.currentTime > 4
      })
      await shot(page, 'music-playing')

      // A new play list from the track's menu; the server trims the name.
      await row(page, 'a').locator('[data-test=add-to-list]').click()
      await page.locator('.n-dropdown-option').getByText('新建歌单…').click()
      await page.locator('[data-test=list-name] input').fill('  晚安 Road  ')
      await page.locator('[data-test=list-name-save]').click()
      await page.getByText('已将「a」添加到「晚安 Road」').waitFor()
      await row(page, '01 晨曲').locator('[data-test=add-to-list]').click()
      await page.locator('.n-dropdown-option').getByText('晚安 Road').click()
      await page.getByText('已将「01 晨曲」添加到「晚安 Road」').waitFor()
      await row(page, '01 晨曲').locator('[data-test=add-to-list]').click()
      await page.locator('.n-dropdown-option').getByText('晚安 Road').click()
      await page.getByText('「晚安 Road」中已经有「01 晨曲」了').waitFor()

      // The list page: the new list, and a second one renamed and deleted; the menu follows.
      await page.goto(server.base + '/web/music/list')
      const list = (name) => page.locator(`[data-test=play-list][data-name="${name}"]`)
      const menuEntry = (name) => page.locator('[data-test=side-menu]').getByText(name, { exact: true })
      await list('晚安 Road').waitFor()
      await menuEntry('晚安 Road').waitFor()
      await page.locator('[data-test=list-create]').click()
      await page.locator('[data-test=list-name] input').fill('晚安 Road')
      await page.locator('[data-test=list-name-save]').click()
      await page.locator('[data-test=list-name-error]').getByText('该歌单已存在').waitFor()
      await page.locator('[data-test=list-name] input').fill('Temp')
      await page.locator('[data-test=list-name-save]').click()
      await list('Temp').waitFor()
      await list('Temp').locator('[data-test=list-rename]').click()
      await page.locator('[data-test=list-name] input').fill('Temp 2')
      await page.locator('[data-test=list-name-save]').click()
      await list('Temp 2').waitFor()
      await menuEntry('Temp 2').waitFor()
      await shot(page, 'play-lists')
      await list('Temp 2').locator('[data-test=list-delete]').click()
      await page.locator('[data-test=list-delete-confirm]').click()
      await list('Temp 2').waitFor({ state: 'detached' })
      await menuEntry('Temp 2').waitFor({ state: 'detached' })

      // One list: its tracks in the order added, played from the list, then removed.
      await list('晚安 Road').locator('a').click()
      await page.waitForURL((u) => /^\/web\/music\/list\/\d+$/.test(u.pathname))
      await page.locator('[data-test=folder-name]').getByText('晚安 Road').waitFor()
      assert.deepEqual(await labels(page), ['a', '01 晨曲'])
      await row(page, 'a').locator('button').first().click()
      await page.locator('[data-test=player-title]').getByText('a', { exact: true }).waitFor()
      await page.waitForFunction(() => {
        const a = document.querySelector('[data-test=player-audio]')
        return a.src.endsWith('/mediaserver/7/a.mp3') && a.currentTime > 0.3
      })
      await shot(page, 'play-list')
      await row(page, 'a').locator('[data-test=list-remove]').click()
      await row(page, 'a').waitFor({ state: 'detached' })
      assert.deepEqual(await labels(page), ['01 晨曲'])
      await row(page, '01 晨曲').locator('[data-test=list-remove]').click()
      await page.locator('[data-test=list-empty]').waitFor()
      await page.locator('[data-test=player-toggle]').click()
    }),
  )

  test(
    'the manga reader shows every page in the order answered, scrolling or one at a time',
    scenario('manga', pages, async () => {
      const { page } = user
      await page.goto(server.base + '/web/manga/local')
      await page.locator('[data-test=library][data-name=Comics] [data-test=cover-card][data-title=Alpha]').click()
      await page.waitForURL((u) => u.pathname === '/web/manga/5' && u.searchParams.get('path') === '/5/Alpha')
      const chapters = page.locator('[data-test=chapter]')
      await chapters.first().waitFor()
      assert.deepEqual(await chapters.allInnerTexts(), ['01', '02'])
      await shot(page, 'manga-chapters')

      const calls = []
      const onRequest = (r) => calls.push(new URL(r.url()).pathname)
      page.on('request', onRequest)
      const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/manga/5/image')
      await chapters.getByText('01').click()
      const order = (await (await answered).json()).data
      await page.waitForURL((u) => u.pathname === '/web/manga/view/5' && u.searchParams.get('path') === '/5/Alpha/01')
      assert.deepEqual(order, [
        '/mediaserver/5/Alpha/01/%C3%A9.jpg',
        '/mediaserver/5/Alpha/01/1.jpg',
        '/mediaserver/5/Alpha/01/10.jpg',
        '/mediaserver/5/Alpha/01/2.png',
      ])
      // The reader stands outside the frame and calls none of its routes.
      assert.equal(await page.locator('[data-test=side-menu]').count(), 0)

      // Scrolling: every page loaded, in the answer's order (each file has its own width).
      await page.locator('[data-test=mode-scroll]').click()
      const imgs = page.locator('[data-test=reader-page]')
      await imgs.first().waitFor()
      const shown = []
      for (let i = 0; i < (await imgs.count()); i++) {
        const img = imgs.nth(i)
        await img.scrollIntoViewIfNeeded()
        await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle())
        shown.push(await img.evaluate((el) => [el.getAttribute('src'), el.naturalWidth]))
      }
      const widthOf = (u) => PAGE_WIDTHS[decodeURIComponent(u.slice(u.lastIndexOf('/') + 1))]
      assert.deepEqual(shown, order.map((u) => [u, widthOf(u)]))
      await shot(page, 'manga-reader-scroll')

      // One page at a time: keys and taps turn pages, never past either end.
      await page.locator('[data-test=mode-paged]').click()
      const progress = page.locator('[data-test=reader-progress]')
      const single = page.locator('[data-test=reader-page]')
      await progress.getByText('1 / 4').waitFor()
      await page.keyboard.press('ArrowRight')
      await progress.getByText('2 / 4').waitFor()
      assert.equal(await single.getAttribute('src'), order[1])
      await page.keyboard.press('ArrowLeft')
      await page.keyboard.press('ArrowLeft')
      await progress.getByText('1 / 4').waitFor()
      const box = await page.locator('[data-test=reader-paged]').boundingBox()
      await page.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2)
      await progress.getByText('2 / 4').waitFor()
      await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2)
      await progress.getByText('1 / 4').waitFor()
      for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight')
      await progress.getByText('4 / 4').waitFor()
      assert.equal(await single.getAttribute('src'), order[3])
      await page.waitForFunction(() => document.querySelector('[data-test=reader-page]').naturalWidth > 0)
      await shot(page, 'manga-reader-paged')
      await page.locator('[data-test=mode-scroll]').click()
      page.off('request', onRequest)
      assert.deepEqual(calls.filter((p) => p === '/api/music-list' || p === '/api/lives'), [])

      // Back to the chapters, which now offer to go on with the chapter read last.
      await page.locator('[data-test=reader-back]').click()
      await page.waitForURL((u) => u.pathname === '/web/manga/5' && u.searchParams.get('path') === '/5/Alpha')
      await page.locator('[data-test=resume]').getByText('01').waitFor()

      // A chapter without pages and one that is not there.
      await page.goto(`${server.base}/web/manga/view/5?path=${encodeURIComponent('/5/Alpha/02')}`)
      await page.locator('[data-test=reader-empty]').waitFor()
      await page.goto(`${server.base}/web/manga/view/5?path=${encodeURIComponent('/5/Alpha/nope')}`)
      await page.locator('[data-test=reader-missing]').waitFor()
    }),
  )

  test(
    "the administrator's folder picker lists the server's root and walks its folders",
    scenario('folder-picker', pages, async () => {
      const { page } = await fresh()
      await signIn(page, server.base, 'admin', ADMIN_PASSWORD, '/web/files')
      await page.locator('[data-test=open-folder-picker]').click()
      const picker = page.locator('[data-test=folder-picker]')
      const names = () => picker.locator('.entry').evaluateAll((es) => es.map((e) => e.dataset.name))
      await picker.locator('.entry[data-name=etc]').waitFor()
      // Folders and links of "/", hidden names left out, as `find / -maxdepth 1` sees them.
      const want = fs
        .readdirSync('/', { withFileTypes: true })
        .filter((d) => (d.isDirectory() || d.isSymbolicLink()) && !d.name.startsWith('.'))
        .map((d) => d.name)
        .sort()
      assert.deepEqual((await names()).slice().sort(), want)
      await shot(page, 'folder-picker-root')

      await picker.locator('.entry[data-name=etc]').click()
      await picker.locator('[data-test=folder-current]').getByText('/etc', { exact: true }).waitFor()
      await picker.locator('[data-test=folder-up]').click()
      await picker.locator('[data-test=folder-current]').getByText('/', { exact: true }).waitFor()
      await picker.locator('[data-test=folder-path] input').fill('/nope')
      await picker.locator('[data-test=folder-path] input').press('Enter')
      const failure = picker.locator('[data-test=folder-error]')
      await failure.getByText('文件夹不存在，可能已被移动或删除').waitFor()
      await failure.locator('[data-test=error-detail-toggle]').click()
      await failure.locator('[data-test=error-detail]').getByText('open /nope: no such file or directory').waitFor()
      await picker.locator('[data-test=folder-current]').getByText('/', { exact: true }).waitFor()

      const music = path.join(root, 'music')
      await picker.locator('[data-test=folder-path] input').fill(music)
      await picker.locator('[data-test=folder-path] input').press('Enter')
      await picker.locator('.entry[data-name=Album]').waitFor()
      await picker.locator('[data-test=folder-choose]').click()
      await picker.waitFor({ state: 'detached' })
      assert.equal(await page.locator('[data-test=chosen-folder]').innerText(), music)
    }),
  )
})
