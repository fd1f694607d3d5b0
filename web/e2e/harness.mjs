// Runs the real server executable with a store of its own and drives Debian's Chromium
// against it. Screenshots go to e2e/artifacts/ (kept out of git).
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const ARTIFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts')
export const ADMIN_PASSWORD = 'Init.pass-1'

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

const delay = (ms) => new Promise((r) => setTimeout(r, ms))

// One run of the executable on `dir`'s store and tmp folders, on a free loopback port.
async function boot(exe, dir, env = {}) {
  const port = await freePort()
  const args = ['--addr', '127.0.0.1', '--port', String(port), '--store', path.join(dir, 'store'), '--tmp', path.join(dir, 'tmp')]
  const child = spawn(exe, args, {
    cwd: dir,
    env: { ...process.env, ...env, MEDIA_INIT_PASSWORD: ADMIN_PASSWORD, TZ: 'Asia/Shanghai' },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let output = ''
  child.stdout.on('data', (d) => (output += d))
  child.stderr.on('data', (d) => (output += d))
  let exited = null
  child.once('exit', (code, signal) => (exited = { code, signal }))

  const base = `http://127.0.0.1:${port}`
  for (let i = 0; ; i++) {
    if (exited) throw new Error(`the server ended before answering (${JSON.stringify(exited)}):\n${output}`)
    try {
      const res = await fetch(`${base}/`, { redirect: 'manual' })
      if (res.status === 301) break
    } catch {
      // not listening yet
    }
    if (i >= 300) {
      child.kill('SIGKILL')
      throw new Error(`the server did not answer GET / with 301:\n${output}`)
    }
    await delay(100)
  }
  return {
    base,
    output: () => output,
    async stop() {
      if (exited) return
      child.kill('SIGTERM')
      for (let i = 0; i < 50 && !exited; i++) await delay(100)
      if (!exited) child.kill('SIGKILL')
      for (let i = 0; i < 50 && !exited; i++) await delay(100)
    },
  }
}

// Starts the executable named by MS_EXECUTABLE on a free loopback port. Libraries, given as
// { id, name, type, path }, are rows of the library database before the server starts (it
// loads them once, at start): a first start creates the database, the rows go in while it
// is stopped, and a second start serves them. `catalogue` is SQL run on the catalogue
// database (products.db) in the same pause. Options, given as { key, value } (the value a
// JSON text), go in the same way. `env` adds to the server's environment (a PATH with
// stand-ins for the programs it runs).
export async function startServer({ libraries = [], catalogue = '', options = [], env = {} } = {}) {
  const exe = process.env.MS_EXECUTABLE
  if (!exe || !fs.existsSync(exe)) {
    throw new Error(`MS_EXECUTABLE must name the built server executable (got ${exe ?? 'nothing'})`)
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ms-e2e-'))
  const db = path.join(dir, 'store', 'db', 'db.db')
  const sql = (statement) => execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim()
  let run = await boot(exe, dir, env)
  if (libraries.length || catalogue || options.length) {
    await run.stop()
    if (catalogue) execFileSync('sqlite3', [path.join(dir, 'store', 'db', 'products.db')], { input: catalogue })
    const text = (v) => `'${String(v).replaceAll("'", "''")}'`
    const rows = libraries.map(
      (l) => `(${Number(l.id)}, ${text(`e2e-${l.id}`)}, ${text(l.name)}, ${text(l.type)}, ${text(l.path)}, datetime('now'), datetime('now'))`,
    )
    if (rows.length) sql(`INSERT INTO j_media(id, uid, name, type, path, created_at, updated_at) VALUES ${rows.join(', ')}`)
    for (const o of options) {
      sql(`INSERT INTO j_option(option_key, option_value, created_at, updated_at) VALUES(${text(o.key)}, ${text(o.value)}, datetime('now'), datetime('now'))`)
    }
    run = await boot(exe, dir, env)
  }
  return {
    base: run.base,
    dir,
    output: run.output,
    // One statement on the running server's library database. The running server keeps
    // accounts and their libraries in memory: links are made with link, not here.
    sql,
    // Links each user to each library through the administrator's API, as a household
    // would, so that the running server knows at once; the other users of a library keep
    // their links.
    async link(adminToken, libraryIds, userIds) {
      const listed = await callApi(run.base, 'GET', '/api/medias', undefined, adminToken)
      for (const id of libraryIds) {
        const m = listed.data.medias.find((x) => Number(x.id) === Number(id))
        if (!m) throw new Error(`no library ${id}`)
        const users = [...new Set([...(m.userids ?? []), ...userIds.map(Number)])]
        const r = await callApi(run.base, 'POST', `/api/media/${id}`, { userids: users }, adminToken)
        if (!r.success) throw new Error(`linking library ${id}: ${JSON.stringify(r)}`)
      }
    },
    async stop() {
      await run.stop()
      fs.rmSync(dir, { recursive: true, force: true })
    },
  }
}

export async function launchBrowser() {
  fs.mkdirSync(ARTIFACTS, { recursive: true })
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS })
}

// The screens the client is checked at: a desktop and a phone held upright (which, like a
// phone, honours the page's viewport and takes touches).
export const DESKTOP = { viewport: { width: 1440, height: 900 } }
export const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 }

export async function newPage(browser, screen = { viewport: { width: 1366, height: 860 } }) {
  const context = await browser.newContext({ ...screen, locale: 'zh-CN' })
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  return { context, page, problems }
}

export async function shot(page, name) {
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage: true })
}

// Runs one scenario and keeps a screenshot of every open page when it fails.
export function scenario(name, pages, fn) {
  return async () => {
    try {
      await fn()
    } catch (e) {
      const safe = name.replace(/[^\w\u4e00-\u9fa5-]+/g, '_')
      for (const [i, p] of pages().entries()) {
        if (!p.isClosed()) await p.screenshot({ path: path.join(ARTIFACTS, `failed-${safe}-${i}.png`) }).catch(() => {})
      }
      throw e
    }
  }
}

export async function signIn(page, base, name, password, from = '/web/') {
  await page.goto(base + from)
  await page.waitForURL((u) => u.pathname === '/web/login')
  await page.locator('[data-test=login-name] input').fill(name)
  await page.locator('[data-test=login-password] input').fill(password)
  await page.locator('[data-test=login-submit]').click()
  await page.waitForURL((u) => !u.pathname.startsWith('/web/login'))
}

// One API call as another program makes it: the session token in the header, no cookie.
export async function callApi(base, method, route, body, token) {
  const res = await fetch(base + route, {
    method,
    headers: { Authorization: `Bearer=${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return res.json()
}

export async function apiGet(context, base, route) {
  const res = await context.request.get(base + route)
  return res.json()
}
