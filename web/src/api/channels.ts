// A live source's channel file. The route answers the file as it is (a JSON array), a 404
// when nothing was imported, and the envelope only for its refusals (the guards, a bad id),
// so the envelope reader does not fit it.
import { ApiError, readEnvelope, reportSignedOut } from './client'
import type { IptvItem } from './types'

export type ChannelAnswer = { imported: false } | { imported: true; channels: IptvItem[] }

// Reads one answer of the route; refusals and unreadable answers are thrown.
export function readChannelAnswer(status: number, text: string): ChannelAnswer {
  if (status === 404) return { imported: false }
  if (status !== 200) throw new ApiError(`请求失败（HTTP ${status}）`, 'http', status)
  let body: unknown
  try {
    body = JSON.parse(text)
  } catch {
    throw new ApiError('频道列表文件无法识别', 'format', status)
  }
  if (Array.isArray(body)) {
    const channels = body.filter((c): c is IptvItem => c !== null && typeof c === 'object' && !Array.isArray(c))
    return { imported: true, channels }
  }
  // An envelope: its error is thrown, as any other route's would be.
  readEnvelope<unknown>(status, text)
  throw new ApiError('频道列表文件无法识别', 'format', status)
}

export async function fetchChannels(id: number | string): Promise<ChannelAnswer> {
  let res: Response
  try {
    // Never from the browser's cache: the answer has Last-Modified but no Cache-Control, so
    // a list from before a new import could be shown.
    res = await fetch(`/api/live/${encodeURIComponent(String(id))}/iptv`, { credentials: 'same-origin', cache: 'no-store' })
  } catch {
    throw new ApiError('无法连接服务器，请检查网络', 'network')
  }
  const text = await res.text()
  try {
    return readChannelAnswer(res.status, text)
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'auth') reportSignedOut()
    throw e
  }
}
