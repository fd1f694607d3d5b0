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

// The tail of a file route (the log files): the last `bytes` bytes through a Range request.
// The guards refuse with an envelope even here, so a JSON answer is read as one.
export interface TextTail {
  text: string
  // True when the text starts inside the file, so its first line is probably cut.
  partial: boolean
}

function isEnvelopeError(text: string): boolean {
  try {
    const v: unknown = JSON.parse(text)
    return v !== null && typeof v === 'object' && (v as { code?: unknown }).code === -1
  } catch {
    return false
  }
}

export async function getTail(url: string, bytes: number): Promise<TextTail> {
  const res = await send('GET', url, undefined, { Range: `bytes=-${bytes}` })
  const type = res.headers.get('Content-Type') ?? ''
  const text = await res.text()
  if (type.startsWith('application/json') && isEnvelopeError(text)) {
    try {
      readEnvelope<unknown>(res.status, text)
    } catch (e) {
      if (e instanceof ApiError && e.kind === 'auth' && onSignedOut) onSignedOut()
      throw e
    }
  }
  if (res.status === 404 || res.status === 416) return { text: '', partial: false }
  if (res.status !== 200 && res.status !== 206) {
    throw new ApiError(`请求失败（HTTP ${res.status}）`, 'http', res.status)
  }
  const range = res.headers.get('Content-Range') ?? ''
  const m = /^bytes (\d+)-\d+\/\d+$/.exec(range)
  return { text, partial: res.status === 206 && m !== null && Number(m[1]) > 0 }
}

// The sentence shown for a failure (see ./errors).
export { errorText } from './errors'
