// Playable links that work outside this browser (a player on the same network): the session
// cookie is HttpOnly, so the link carries a credential of its own as the query parameter
// `token`. The server makes it for play links only: it opens this account's files, playlists,
// segments and covers, never the API, and ends with a new password or the account.
import { getUserToken } from './index'

// Only the server's own play URLs are offered as links: a play-list entry's URL is made from
// text its owner stored, so anything else could point off the file route.
export function isPlayUrl(url: string | undefined): url is string {
  return typeof url === 'string' && url.startsWith('/mediaserver/')
}

// The media path ("/<library>/<path>") that the transcoding API takes, of a play URL.
export function mediaPathOfPlayUrl(url: string | undefined): string | undefined {
  if (!isPlayUrl(url)) return undefined
  try {
    return decodeURIComponent(url.slice('/mediaserver'.length).split('?')[0] ?? '')
  } catch {
    return undefined
  }
}

// The play URL comes from the server already percent-encoded and is used as it is; encoding
// it again would turn "%20" into "%2520".
export function linkWithToken(origin: string, url: string, token: string): string {
  return `${origin}${url}?token=${encodeURIComponent(token)}`
}

// The credential is fetched at click time, so the link always carries the current one.
export async function playableLink(url: string): Promise<string> {
  if (!isPlayUrl(url)) throw new Error('该文件没有可分享的播放链接')
  const data = await getUserToken()
  if (!data?.token) throw new Error('无法获取访问令牌')
  return linkWithToken(window.location.origin, url, data.token)
}

// navigator.clipboard exists only in secure contexts (https, localhost); on a plain http LAN
// address the text is copied from a selected, off-screen text field instead.
export async function copyText(text: string): Promise<boolean> {
  if (window.isSecureContext && navigator.clipboard) {
    try {
      await navigator.clipboard.writeText(text)
      return true
    } catch {
      // fall through to the text-field copy
    }
  }
  const field = document.createElement('textarea')
  field.value = text
  field.setAttribute('readonly', '')
  field.style.position = 'fixed'
  field.style.top = '-1000px'
  field.style.opacity = '0'
  document.body.appendChild(field)
  field.select()
  let ok = false
  try {
    ok = document.execCommand('copy')
  } catch {
    ok = false
  }
  field.remove()
  return ok
}
