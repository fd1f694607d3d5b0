// Playable links that work outside this browser (a player on the same network): the session
// cookie is HttpOnly, so the link carries the session token as the query parameter `token`.
import { getUserToken } from './index'

// A media path is "/<library id>/<path in the library>"; each element is escaped on its own
// so that "/" keeps separating folders while "?", "#", "%" and blanks stay part of a name.
export function mediaServerUrl(origin: string, mediaPath: string, token: string): string {
  const path = mediaPath
    .split('/')
    .map((part) => encodeURIComponent(part))
    .join('/')
  const lead = path.startsWith('/') ? '' : '/'
  return `${origin}/mediaserver${lead}${path}?token=${encodeURIComponent(token)}`
}

// The token is fetched at click time, so the link always carries the current session.
export async function playableLink(mediaPath: string): Promise<string> {
  const data = await getUserToken()
  return mediaServerUrl(window.location.origin, mediaPath, data?.token ?? '')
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
