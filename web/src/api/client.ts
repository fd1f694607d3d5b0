// The one place that talks to the server's JSON API. Every answer is an envelope:
// {"success":true,"data":…} or {"code":-1,"msg":"…"}, always with HTTP 200; anything else
// (a 404 text, an empty 500) is a transport failure rather than an API refusal. What people
// are shown of a failure comes from ./errors.

export const NOT_SIGNED_IN = '请先登录'

export type ApiErrorKind = 'api' | 'auth' | 'http' | 'network' | 'format'

export class ApiError extends Error {
  readonly kind: ApiErrorKind
  readonly status: number

  constructor(message: string, kind: ApiErrorKind, status = 0) {
    super(message)
    this.name = 'ApiError'
    this.kind = kind
    this.status = status
  }
}

type Method = 'GET' | 'POST' | 'DELETE'

let onSignedOut: (() => void) | null = null

// Called whenever the server says the session is gone, so the app can go to the sign-in page.
export function setSignedOutHandler(handler: (() => void) | null): void {
  onSignedOut = handler
}

// Tells the app that the session is gone, as an API refusal would (after a media element
// failed and GET /api/user said so).
export function reportSignedOut(): void {
  onSignedOut?.()
}

// Reads one envelope. A missing `data` is a valid success (many routes answer no data).
export function readEnvelope<T>(status: number, text: string): T {
  if (status !== 200) {
    throw new ApiError(`请求失败（HTTP ${status}）`, 'http', status)
  }
  let body: unknown
  try {
    body = JSON.parse(text)
  } catch {
    throw new ApiError('服务器返回了无法识别的内容', 'format', status)
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw new ApiError('服务器返回了无法识别的内容', 'format', status)
  }
  const env = body as { success?: unknown; data?: unknown; msg?: unknown }
  if (env.success === true) return env.data as T
  const msg = typeof env.msg === 'string' && env.msg !== '' ? env.msg : '操作失败（服务器未给出原因）'
  if (msg === NOT_SIGNED_IN) throw new ApiError(msg, 'auth', status)
  throw new ApiError(msg, 'api', status)
}

async function send(
  method: Method,
  url: string,
  body: unknown,
  headers: Record<string, string>,
  keepalive = false,
): Promise<Response> {
  const init: RequestInit = { method, credentials: 'same-origin', headers: { ...headers } }
  if (keepalive) init.keepalive = true
  if (method === 'POST') {
    // Every POST handler decodes a JSON body, and an empty body does not decode.
    ;(init.headers as Record<string, string>)['Content-Type'] = 'application/json'
    init.body = JSON.stringify(body ?? {})
  }
  try {
    return await fetch(url, init)
  } catch {
    throw new ApiError('无法连接服务器，请检查网络', 'network')
  }
}

export interface RequestOptions {
  // False where the caller handles a lost session itself (the check at start-up).
  signedOutHandler?: boolean
  // True where the request must outlive the page that sends it (closing a transcoding
  // session as the page goes away).
  keepalive?: boolean
}

export async function request<T = undefined>(
  method: Method,
  url: string,
  body?: unknown,
  opts: RequestOptions = {},
): Promise<T> {
  const res = await send(method, url, body, { Accept: 'application/json' }, opts.keepalive)
  const text = await res.text()
  try {
    return readEnvelope<T>(res.status, text)
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'auth' && opts.signedOutHandler !== false && onSignedOut) {
      onSignedOut()
    }
    throw e
  }
}

export const get = <T = undefined>(url: string, opts?: RequestOptions) => request<T>('GET', url, undefined, opts)
export const post = <T = undefined>(url: string, body?: unknown) => request<T>('POST', url, body)
export const del = <T = undefined>(url: string, opts?: RequestOptions) => request<T>('DELETE', url, undefined, opts)

// A piece of a file route's answer (the log files) asked for with a Range header. The
// guards refuse with an envelope even here, so a JSON answer is read as one.
export interface TextTail {
  text: string
  // The same as bytes, for joining two pieces where a character may be cut in two.
  bytes: Uint8Array
  // Where the text starts in the file: above 0 its first line is probably cut.
  start: number
  partial: boolean
  // The file's size when the answer told it.
  size?: number
  // The route answered 404: no such file is kept (a build that writes no log files).
  missing: boolean
}

function isEnvelopeError(text: string): boolean {
  try {
    const v: unknown = JSON.parse(text)
    return v !== null && typeof v === 'object' && (v as { code?: unknown }).code === -1
  } catch {
    return false
  }
}

// A GET of a file route, with a Range header when one is given.
async function sendFileGet(url: string, range?: string): Promise<Response> {
  // no-store: the answer has a Last-Modified and no Cache-Control, so a browser would
  // otherwise answer later fetches from its cache and never show new lines.
  const init: RequestInit = { method: 'GET', credentials: 'same-origin', cache: 'no-store' }
  if (range !== undefined) init.headers = { Range: range }
  try {
    return await fetch(url, init)
  } catch {
    throw new ApiError('无法连接服务器，请检查网络', 'network')
  }
}

// The guards refuse with an envelope even on a file route: such an answer is its error.
function refuseEnvelope(res: Response, text: string): void {
  const type = res.headers.get('Content-Type') ?? ''
  if (!type.startsWith('application/json') || !isEnvelopeError(text)) return
  try {
    readEnvelope<unknown>(res.status, text)
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'auth' && onSignedOut) onSignedOut()
    throw e
  }
}

const NO_BYTES = new Uint8Array(0)
const missingFile = (): TextTail => ({ text: '', bytes: NO_BYTES, start: 0, partial: false, missing: true })

// The bytes of `range` ("bytes=-65536", "bytes=0-99") of a file route.
export async function getRange(url: string, range: string): Promise<TextTail> {
  const res = await sendFileGet(url, range)
  const bytes = new Uint8Array(await res.arrayBuffer())
  const text = new TextDecoder().decode(bytes)
  refuseEnvelope(res, text)
  const contentRange = res.headers.get('Content-Range') ?? ''
  if (res.status === 404) return missingFile()
  if (res.status === 416) {
    // The range lies past the end: an empty file, or one that shrank.
    const m = /^bytes \*\/(\d+)$/.exec(contentRange)
    return { text: '', bytes: NO_BYTES, start: 0, partial: false, size: m ? Number(m[1]) : undefined, missing: false }
  }
  if (res.status === 200) return { text, bytes, start: 0, partial: false, size: bytes.length, missing: false }
  if (res.status !== 206) {
    throw new ApiError(`请求失败（HTTP ${res.status}）`, 'http', res.status)
  }
  const m = /^bytes (\d+)-\d+\/(\d+)$/.exec(contentRange)
  const start = m ? Number(m[1]) : 0
  return { text, bytes, start, partial: start > 0, size: m ? Number(m[2]) : undefined, missing: false }
}

// The size each file route last answered with. A log file only grows, so once one is known
// to hold bytes its tail is asked for as a range.
const knownSizes = new Map<string, number>()

// The last `bytes` bytes of a file route. While the file may be empty, the whole file is
// asked for without a range: a range of an empty file is answered 416 (rightly), which the
// browser reports as a failed request; the body is read only when it fits the tail, and
// a longer file's tail is then asked for as a range.
export async function getTail(url: string, bytes: number): Promise<TextTail> {
  const tail = (knownSizes.get(url) ?? 0) > 0 ? await getRange(url, `bytes=-${bytes}`) : await getSmallFile(url, bytes)
  if (tail.size !== undefined) knownSizes.set(url, tail.size)
  return tail
}

async function getSmallFile(url: string, bytes: number): Promise<TextTail> {
  const res = await sendFileGet(url)
  const length = Number(res.headers.get('Content-Length') ?? NaN)
  if (res.status === 200 && length > bytes) {
    await res.body?.cancel()
    return getRange(url, `bytes=-${bytes}`)
  }
  const body = new Uint8Array(await res.arrayBuffer())
  const text = new TextDecoder().decode(body)
  refuseEnvelope(res, text)
  if (res.status === 404) return missingFile()
  if (res.status !== 200) throw new ApiError(`请求失败（HTTP ${res.status}）`, 'http', res.status)
  return { text, bytes: body, start: 0, partial: false, size: body.length, missing: false }
}

// Forgets the sizes seen (for tests, which serve a new file each time).
export function forgetFileSizes(): void {
  knownSizes.clear()
}

// The sentence shown for a failure (see ./errors).
export { errorText } from './errors'
