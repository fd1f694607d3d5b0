// What people are shown of a failure. The API's refusals are partly the words of its code
// ("record not found", a number parser's text, an operating system's message); people get
// one plain sentence in Chinese instead, and administrators can open the API's own text
// under "详情" (components/ErrorText.vue) to tell what went wrong. Every page shows its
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

// The mapping, in order; `null` shows the text as it is.
export const RULES: ReadonlyArray<readonly [test: (msg: string) => boolean, shown: string | null]> = [
  // An id from the page address that is not a number ("/web/movie/abc").
  [(m) => /^strconv\.\w+: parsing /.test(m), '页面不存在'],
  // A library or play list that does not exist or is not the visitor's.
  [(m) => m === 'record not found', '不存在，或没有共享给你'],
  [(m) => m === 'not found' || m === 'not found ', '文件或条目不存在'],
  [(m) => m === 'path is no media path', '这个路径不在媒体库中'],
  // The catalogue's refusals: a type in the page address, a library, an entry, a year.
  [(m) => m === 'not found type', '没有这种类型的条目，请从上方选择类型'],
  [(m) => m === 'not found media', '这个媒体库不存在，或没有共享给你'],
  [(m) => m === 'not found your media', '这个条目所在的媒体库没有共享给你'],
  [(m) => m.startsWith('parsing time '), '年份应为四位数字'],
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
