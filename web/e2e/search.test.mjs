// The catalogue pages in a real browser against the real server over a catalogue the test
// writes: the list with its chips, pages and keyword, kept in the address; the detail of a
// season and of a movie, whose file plays in the page; on a desktop and on a phone.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, DESKTOP, PHONE, callApi, launchBrowser, newPage, scenario, shot, signIn, startServer } from './harness.mjs'
import { PAGE_SIZE, makeCatalogue, writeCovers } from './catalogue-fixture.mjs'

const USER = { name: 'watcher', password: 'watcher.pw1' }

describe('catalogue pages in the browser', () => {
  let root
  let server
  let browser
  let fixture
  const open = []
  const dialogs = []
  const pages = () => open.map((o) => o.page)

  async function fresh(viewport) {
    const o = await newPage(browser, viewport)
    o.page.on('dialog', (d) => {
      dialogs.push(d.message())
      void d.dismiss()
    })
    open.push(o)
    await signIn(o.page, server.base, USER.name, USER.password, '/web/search/list')
    return o
  }

  const api = (method, route, body, token) => callApi(server.base, method, route, body, token)

  const isSearch = (r) => new URL(r.url()).pathname === '/api/search' && r.method() === 'POST'
  const cardTitles = (scope) => scope.locator('[data-test=cover-card]').evaluateAll((cs) => cs.map((c) => c.dataset.title))
  // The page's search answer after an action, with the body it was asked with.
  async function searchAfter(page, action) {
    const asked = page.waitForRequest(isSearch)
    const answered = page.waitForResponse((r) => isSearch(r.request()))
    await action()
    const req = await asked
    await answered
    return req.postDataJSON()
  }
  // The results show n cards (the answer may have come before the page drew it).
  async function cards(page, n) {
    await page.waitForFunction(
      (want) => document.querySelectorAll('[data-test=search-results] [data-test=cover-card]').length === want,
      n,
    )
  }
  async function total(page, n) {
    await page.locator('[data-test=search-total]').getByText(`共 ${n} 个条目`).waitFor()
  }

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-search-'))
    fixture = makeCatalogue(root)
    server = await startServer({ libraries: fixture.libraries, catalogue: fixture.catalogue })
    writeCovers(path.join(server.dir, 'tmp'), ['gv1', 'gv3', 'gv4', 'gv129', 'gv128'])
    const admin = await api('POST', '/api/action/login', { username: 'admin', password: ADMIN_PASSWORD })
    const made = await api('POST', '/api/users/create', { ...USER, displayName: '观众' }, admin.data.token)
    assert.equal(made.success, true, JSON.stringify(made))
    const id = server.sql(`SELECT id FROM j_user WHERE name='${USER.name}'`)
    await server.link(admin.data.token, [1, 2, 4], [id])
    browser = await launchBrowser()
  })

  after(async () => {
    for (const o of open) assert.deepEqual(o.problems, [], 'the pages raised script errors')
    assert.deepEqual(dialogs, [], 'a text was run as markup')
    await browser?.close()
    await server?.stop()
    if (root) fs.rmSync(root, { recursive: true, force: true })
  })

  test(
    'the list shows the catalogue, filters by a chip, pages, and keeps both through a reload',
    scenario('search-list', pages, async () => {
      const { page } = await fresh(DESKTOP)
      await total(page, fixture.visible)
      const results = page.locator('[data-test=search-results]')
      await cards(page, PAGE_SIZE)
      // A cover that loads shows; one whose file is missing ends as the placeholder.
      const withCover = results.locator('[data-test=cover-card][data-title="影片 29"] img')
      await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await withCover.elementHandle())
      const missing = results.locator('[data-test=cover-card][data-title="影片 30"]')
      await missing.locator('.placeholder').waitFor()
      assert.equal(await missing.locator('img').count(), 0)
      // The filter choices of every visible library, trimmed.
      const genres = page.locator('[data-test=filter-genres] [data-test=filter-chip]')
      await genres.first().waitFor()
      assert.deepEqual(await genres.evaluateAll((cs) => cs.map((c) => c.dataset.value)), ['Comedy', 'Crime', 'Drama', 'Music'])
      await shot(page, 'search-list-desktop')

      const second = await searchAfter(page, () => page.locator('[data-test=search-pages] .n-pagination-item').getByText('2', { exact: true }).click())
      assert.deepEqual(second, { limit: PAGE_SIZE, offset: PAGE_SIZE })
      await page.waitForURL((u) => u.searchParams.get('page') === '2')
      await cards(page, fixture.visible - PAGE_SIZE)

      // A chip narrows the search and starts again at page 1.
      const drama = await searchAfter(page, () => genres.and(page.locator('[data-value=Drama]')).click())
      assert.deepEqual(drama, { limit: PAGE_SIZE, offset: 0, genres: ['Drama'] })
      await total(page, 12)
      const year = await searchAfter(page, () => page.locator('[data-test=filter-date] [data-value="2019"]').click())
      assert.deepEqual(year, { limit: PAGE_SIZE, offset: 0, genres: ['Drama'], date: '2019' })
      await total(page, 1)
      assert.deepEqual(await cardTitles(results), ['Alpha'])

      const again = await searchAfter(page, () => page.reload())
      assert.deepEqual(again, year)
      await total(page, 1)
      await page.locator('[data-test=filter-date] [data-value="2019"].n-tag--checked').waitFor()

      // Back through the address: the page before the chips.
      await searchAfter(page, () => page.goBack())
      await searchAfter(page, () => page.goBack())
      await page.waitForURL((u) => u.searchParams.get('page') === '2' && !u.searchParams.has('genres'))

      // A type the server does not know is its refusal, in words.
      await page.goto(server.base + '/web/search/list/Movie')
      await page.locator('[data-test=search-error]').getByText('没有这种类型的条目', { exact: false }).waitFor()
    }),
  )

  test(
    'the type tabs and the filter chips are reached with Tab and worked with Enter and Space',
    scenario('search-keyboard', pages, async () => {
      const { page } = await fresh(DESKTOP)
      await total(page, fixture.visible)
      await page.locator('[data-test=filter-genres] [data-test=filter-chip]').first().waitFor()
      // The element the keyboard is on, as the page names it.
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement
          const at = (sel) => el?.closest(sel)
          return {
            test: at('[data-test]')?.dataset.test ?? '',
            value: el?.dataset.value ?? '',
            ring: el ? getComputedStyle(el).outlineStyle !== 'none' : false,
          }
        })
      // Tab from the sort field until `want` has the focus.
      async function tabTo(want) {
        for (let i = 0; i < 30; i++) {
          await page.keyboard.press('Tab')
          const f = await focused()
          if (want(f)) return f
        }
        throw new Error('Tab never reached the control')
      }
      await page.locator('[data-test=search-sort]').click()
      await page.keyboard.press('Escape')

      const tab = await tabTo((f) => f.test === 'type-movie')
      assert.ok(tab.ring, 'the focused tab shows no ring')
      const movies = await searchAfter(page, () => page.keyboard.press('Enter'))
      assert.equal(movies.type, 'movie')
      await page.waitForURL((u) => u.pathname === '/web/search/list/movie')

      const chip = await tabTo((f) => f.test === 'filter-chip' && f.value === 'Drama')
      assert.ok(chip.ring, 'the focused chip shows no ring')
      const drama = await searchAfter(page, () => page.keyboard.press('Space'))
      assert.deepEqual(drama.genres, ['Drama'])
      await page.locator('[data-test=filter-genres] [data-value=Drama][aria-checked=true]').waitFor()
      await shot(page, 'search-keyboard-desktop')
      // The same key takes the choice back.
      await page.locator('[data-test=filter-genres] [data-value=Drama]').focus()
      const none = await searchAfter(page, () => page.keyboard.press('Enter'))
      assert.equal(none.genres, undefined)
    }),
  )

  test(
    'a season shows its show, its other season and its episodes in order',
    scenario('search-season', pages, async () => {
      const { page } = await fresh(PHONE)
      await page.goto(server.base + '/web/search/list/season')
      await total(page, 2)
      await page.locator('[data-test=cover-card][data-title="Zulu 第 1 季"]').click()
      await page.waitForURL((u) => u.pathname === '/web/search/gv4')
      await page.locator('[data-test=detail-title]').getByText('Zulu 第 1 季').waitFor()
      assert.deepEqual(await cardTitles(page.locator('[data-test=section-parents]')), ['Zulu'])
      assert.deepEqual(await cardTitles(page.locator('[data-test=section-seasons]')), ['Zulu 第 2 季'])
      const episodes = page.locator('[data-test=section-episodes] [data-test=file-row]')
      assert.deepEqual(await episodes.evaluateAll((rs) => rs.map((r) => r.dataset.label)), ['第 1 集 · 第一集', '第 2 集 · 第二集'])
      assert.equal(await page.locator('[data-test=detail-play]').count(), 0)
      await shot(page, 'search-season-phone')

      // An episode plays from the season's list.
      await episodes.first().locator('button').first().click()
      const video = page.locator('[data-test=video]')
      await video.waitFor()
      assert.equal(await video.getAttribute('src'), '/mediaserver/2/Zulu/Season%201/E01.webm')
      await page.locator('[data-test=section-episodes]').scrollIntoViewIfNeeded()
      await shot(page, 'search-season-episodes-phone')
    }),
  )

  for (const [name, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    test(
      `search, then the movie's detail, then play (${name})`,
      scenario(`search-movie-${name}`, pages, async () => {
        const { page } = await fresh(viewport)
        await total(page, fixture.visible)
        const found = await searchAfter(page, async () => {
          await page.locator('[data-test=search-keyword] input').fill('  alpha ')
          await page.keyboard.press('Enter')
        })
        assert.deepEqual(found, { limit: PAGE_SIZE, offset: 0, keyword: 'alpha' })
        await total(page, 2)
        if (name === 'phone') await shot(page, 'search-list-phone')

        // The related entries are asked by type and genres, never by the title.
        const related = page.waitForRequest((r) => isSearch(r) && r.postDataJSON().limit === 10)
        await page.locator('[data-test=cover-card][data-title=Alpha]').click()
        await page.waitForURL((u) => u.pathname === '/web/search/gv1')
        assert.deepEqual((await related).postDataJSON(), { type: 'movie', genres: ['Drama', 'Crime'], limit: 10 })
        await page.locator('[data-test=detail-title]').getByText('Alpha').waitFor()
        assert.equal(await page.locator('[data-test=detail-vote]').innerText(), '★ 7.3')
        assert.equal(await page.locator('[data-test=detail-overview]').innerText(), '一部测试影片。\n第二段说明 <b>不是标记</b>。')
        const relatedCards = page.locator('[data-test=section-related]')
        await relatedCards.waitFor()
        const titles = await cardTitles(relatedCards)
        assert.ok(titles.length > 0 && !titles.includes('Alpha'), titles.join(', '))
        assert.deepEqual(await cardTitles(page.locator('[data-test=section-collections]')), ['Alpha 合集'])
        assert.deepEqual(await page.locator('[data-test=subtitle]').allInnerTexts(), ['._Alpha', 'Alpha.en', 'Alpha'])
        assert.equal(
          await page.locator('[data-test=subtitle] a').first().getAttribute('href'),
          '/mediaserver/1/Alpha/._Alpha.srt',
        )
        await shot(page, `search-detail-${name}`)

        const ranged = page.waitForResponse(
          (r) => new URL(r.url()).pathname === '/mediaserver/1/Alpha/Alpha.webm' && r.status() === 206,
        )
        await page.locator('[data-test=detail-play]').click()
        const video = page.locator('[data-test=video]')
        await video.waitFor()
        assert.equal(await video.getAttribute('src'), '/mediaserver/1/Alpha/Alpha.webm')
        await ranged
        await page.waitForFunction(() => {
          const v = document.querySelector('[data-test=video]')
          return v && v.currentTime > 0.3
        })
        await shot(page, `search-playing-${name}`)

        // The collection opens to the movies of it that the account may see.
        await page.locator('[data-test=section-collections] [data-test=cover-card]').click()
        await page.waitForURL((u) => u.pathname === '/web/search/gv8')
        await page.locator('[data-test=detail-title]').getByText('Alpha 合集').waitFor()
        assert.deepEqual(await cardTitles(page.locator('[data-test=section-collections]')), ['Alpha'])
      }),
    )
  }

  test(
    'an entry of a library the account cannot see, and one that does not exist',
    scenario('search-refused', pages, async () => {
      const { page } = await fresh(DESKTOP)
      await page.goto(server.base + '/web/search/gv9')
      await page.locator('[data-test=detail-error]').getByText('这个条目所在的媒体库没有共享给你').waitFor()
      await page.goto(server.base + '/web/search/nope')
      await page.locator('[data-test=detail-error]').getByText('不存在，或没有共享给你').waitFor()
    }),
  )
})
