// A second loopback server for the live pages: playlists whose logos and streams are all on
// loopback, an H.264/AAC HLS stream made by ffmpeg (served once with and once without the
// CORS header that hls.js needs), and a playlist whose answer waits until the test lets it
// go, so an import's progress can be seen.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'

export const MARKUP_CHANNEL = '<img src=x onerror=alert(1)>'

// A 6 s stream in 2 s segments.
export function makeHls(dir) {
  fs.mkdirSync(dir, { recursive: true })
  execFileSync(
    'ffmpeg',
    [
      '-v', 'error', '-nostdin', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25',
      '-f', 'lavfi', '-i', 'sine',
      '-t', '6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
      '-f', 'hls', '-hls_time', '2', '-hls_list_size', '0',
      path.join(dir, 'index.m3u8'),
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  )
  const logo = path.join(dir, 'logo.png')
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', 'color=c=orange:s=96x54', '-frames:v', '1', logo], {
    stdio: ['ignore', 'ignore', 'pipe'],
  })
}

const TYPES = { '.m3u8': 'application/vnd.apple.mpegurl', '.ts': 'video/mp2t', '.png': 'image/png', '.m3u': 'audio/x-mpegurl' }

export async function startStreamServer(dir) {
  let release = null
  let held = null
  const requests = []
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x')
    requests.push(url.pathname)
    const base = `http://127.0.0.1:${server.address().port}`
    const send = (status, type, body, cors) => {
      const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' }
      if (cors) headers['Access-Control-Allow-Origin'] = '*'
      res.writeHead(status, headers)
      res.end(body)
    }
    if (url.pathname === '/list.m3u' || url.pathname === '/held.m3u') {
      const body = playlist(base)
      if (url.pathname === '/list.m3u') return send(200, TYPES['.m3u'], body)
      // Headers now, the body when the test says so.
      res.writeHead(200, { 'Content-Type': TYPES['.m3u'] })
      res.flushHeaders()
      held = new Promise((r) => (release = r))
      void held.then(() => res.end(body))
      return
    }
    if (url.pathname === '/many.m3u') return send(200, TYPES['.m3u'], manyChannels(base, 3000))
    if (url.pathname === '/page.html') return send(200, 'text/html', '<!DOCTYPE html><html><body>Not a playlist</body></html>')
    if (url.pathname === '/logo.png') return send(200, TYPES['.png'], fs.readFileSync(path.join(dir, 'logo.png')))
    const m = /^\/(cors|nocors)\/([\w.]+)$/.exec(url.pathname)
    if (m && fs.existsSync(path.join(dir, m[2]))) {
      return send(200, TYPES[path.extname(m[2])] ?? 'application/octet-stream', fs.readFileSync(path.join(dir, m[2])), m[1] === 'cors')
    }
    send(404, 'text/plain', 'not here')
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const base = `http://127.0.0.1:${server.address().port}`
  return {
    base,
    requests,
    // Lets the held playlist's body go (once it was asked for).
    async release() {
      for (let i = 0; i < 100 && !release; i++) await new Promise((r) => setTimeout(r, 50))
      release?.()
    },
    close: () => new Promise((r) => server.close(r)),
  }
}

// Groups in the order 新闻, 体育, none; logos that load, one that does not, one that is no
// http(s) address; the stream with and without CORS; a name that is markup; an rtmp address.
export function playlist(base) {
  return [
    '#EXTM3U x-tvg-url="e.xml"',
    `#EXTINF:-1 tvg-id="a" tvg-logo="${base}/logo.png" group-title="新闻",测试直播`,
    `${base}/cors/index.m3u8`,
    `#EXTINF:-1 tvg-logo="${base}/missing.png" group-title="体育",无跨域许可`,
    `${base}/nocors/index.m3u8`,
    `#EXTINF:-1 tvg-logo="javascript:alert(2)" group-title="新闻",${MARKUP_CHANNEL}`,
    `${base}/cors/index.m3u8|User-Agent=Test`,
    '#EXTINF:-1,推流地址',
    'rtmp://127.0.0.1/live/1',
    '',
  ].join('\n')
}

// A playlist of the size real ones have: n channels in three groups.
export function manyChannels(base, n) {
  const lines = ['#EXTM3U']
  for (let i = 1; i <= n; i++) {
    lines.push(`#EXTINF:-1 tvg-logo="${base}/logo.png" group-title="分组 ${i % 3}",频道 ${i}`, `${base}/cors/index.m3u8`)
  }
  return lines.join('\n') + '\n'
}
