// What people are shown of a failure. The API's refusals are partly the words of its code
// ("record not found", a number parser's text, an operating system's message); people get
// one plain sentence in Chinese instead, and administrators can open the API's own text
// under "详情" (shared/ErrorText.vue) to tell what went wrong. Every page shows its
// failures through `explainError`, so one API text always reads the same.

export interface Explained {
  // The sentence shown to everybody.
  text: string
  // The text as the API (or the browser) gave it; shown under "详情" when it differs.
  raw: string
}

export const FAILED = '操作失败'

// Texts the API words for people: Chinese, without English words (an operating system's
// message about a folder with a Chinese name is not one of them).
function wordedForPeople(msg: string): boolean {
  return /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/.test(msg) && !/[a-z]{4,}/.test(msg)
}

type Rule = readonly [test: (msg: string) => boolean, shown: string | null]

const PLAYLIST_URL = 'unable to open playlist URL: '
const PLAYLIST_FILE = 'unable to open playlist file: '

const LIVE_RULES: Rule[] = [
  [(m) => /^parse ".*": invalid URL escape /s.test(m), '地址格式不正确：% 后面应是两位十六进制数字（% 本身请写作 %25）'],
  [(m) => /^parse ".*": (first path segment in URL cannot contain colon|missing protocol scheme)$/s.test(m), '地址格式不正确：冒号只能出现在 http:// 这样的协议名之后'],
  [(m) => /^parse ".*": invalid (character ".*" in host name|port ".*" after host)$/s.test(m), '地址格式不正确：主机名或端口有误'],
  [(m) => /^parse ".*": (net\/url: |missing ']')/s.test(m), '地址格式不正确'],
  [(m) => m.startsWith(PLAYLIST_URL) && / playlist larger than /.test(m), '播放列表太大，无法导入'],
  [(m) => m.startsWith(PLAYLIST_URL) && /Operation too slow/.test(m), '对方服务器长时间没有发送数据，导入已中止'],
  [(m) => m.startsWith(PLAYLIST_URL) && /Couldn't connect to server|Could not resolve host/.test(m), '无法连接播放列表所在的服务器'],
  [(m) => m.startsWith(PLAYLIST_URL) && /redirects followed|not supported or disabled/.test(m), '播放列表地址跳转过多，或跳转到了 http(s) 以外的地址'],
  [(m) => m.startsWith(PLAYLIST_URL), '无法下载播放列表，请检查地址是否可以访问'],
  [(m) => m.startsWith(PLAYLIST_FILE) && m.endsWith(': not a regular file'), '这个路径不是普通文件，无法作为播放列表'],
  [(m) => m.startsWith(PLAYLIST_FILE) && m.endsWith(': no such file or directory'), '服务器上没有这个播放列表文件，请检查地址'],
  [(m) => m.startsWith(PLAYLIST_FILE) && / playlist larger than /.test(m), '播放列表文件太大，无法导入'],
  [(m) => m.startsWith(PLAYLIST_FILE), '服务器无法读取这个播放列表文件'],
  [(m) => m === 'invalid m3u file format. Expected #EXTM3U file header', '内容不是 M3U 播放列表（第一行应以 #EXTM3U 开头）'],
  [(m) => m === 'invalid m3u file format. Expected EXTINF metadata to contain track length and name data', '播放列表中有 #EXTINF 行缺少频道名称（逗号后的部分）'],
  [(m) => m === 'unable to parse length', '播放列表中有 #EXTINF 行的时长不是整数'],
  [(m) => m === 'URI provided for playlist with no tracks', '播放列表在第一个 #EXTINF 之前出现了地址行'],
  // The channel file could not be written (the server's temporary folder).
  [(m) => /^(open|write|rename) .*iptvs\/-?\d+\.json/.test(m), '服务器无法保存频道列表'],
]

// The mapping, in order; `null` shows the text as it is.
export const RULES: ReadonlyArray<Rule> = [
  // An id from the page address that is not a number ("/web/movie/abc").
  [(m) => /^strconv\.\w+: parsing /.test(m), '页面不存在'],
  // A library or play list that does not exist or is not the visitor's.
  [(m) => m === 'record not found', '不存在，或没有共享给你'],
  [(m) => m === 'not found' || m === 'not found ', '文件或条目不存在'],
  // Live sources: the address check, and an import's playlist (fetched or read from a file).
  ...LIVE_RULES,
  [(m) => m === 'path is no media path', '这个路径不在媒体库中'],
  // The catalogue's refusals: a type in the page address, a library, an entry, a year.
  [(m) => m === 'not found type', '没有这种类型的条目，请从上方选择类型'],
  [(m) => m === 'not found media', '这个媒体库不存在，或没有共享给你'],
  [(m) => m === 'not found your media', '这个条目所在的媒体库没有共享给你'],
  [(m) => m.startsWith('parsing time '), '年份应为四位数字'],
  // Transcoding: a session that ended (closed, or forgotten an hour after it stopped), and
  // a server without a working ffmpeg.
  [(m) => m === 'not found uid', '播放会话已结束，请重新播放'],
  [(m) => m === 'not found ffmpeg', '服务器上没有可用的 ffmpeg，无法转码播放'],
  // Encoding settings refused before saving; ffmpeg's own words follow under "详情".
  [(m) => m.startsWith('无法运行这个 ffmpeg 程序'), '无法运行这个 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径'],
  [(m) => m.startsWith('这不是可用的 ffmpeg 程序'), '这不是可用的 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径'],
  [(m) => m.startsWith('这组转码设置无法试转码'), '这组转码设置无法试转码，请换一种硬件加速或视频编码'],
  [(m) => m === 'database is locked', '资料库正忙（可能正在索引），请稍后再试'],
  [(m) => m.endsWith('permission denied'), '服务器无法读取这个文件夹'],
  // A folder removed on disk (a library folder, the folder picker's typed path).
  [(m) => m.endsWith('no such file or directory'), '文件夹不存在，可能已被移动或删除'],
  [(m) => m === '请先登录' || m === '没有权限', null],
  [wordedForPeople, null],
]

export function explainMessage(msg: string): Explained {
  const raw = msg.trim() === '' ? '' : msg
  for (const [test, shown] of RULES) {
    if (raw !== '' && test(raw)) return { text: shown ?? raw, raw }
  }
  return { text: FAILED, raw }
}

export function explainError(e: unknown): Explained {
  if (e instanceof Error) return explainMessage(e.message)
  if (typeof e === 'string') return explainMessage(e)
  return { text: FAILED, raw: '' }
}

// The sentence alone, where there is no room for details (a title, a tooltip).
export const errorText = (e: unknown): string => explainError(e).text
