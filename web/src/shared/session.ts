// The signed-in account as the client knows it. The session itself is the HttpOnly cookie;
// this is only the account record from GET /api/user, loaded once and refreshed on change.
import { computed, reactive, ref } from 'vue'
import { ApiError, reportSignedOut } from '../api/client'
import { getOwnUser } from '../api'
import type { User } from '../api/types'

export const session = reactive<{ user: User | null }>({ user: null })

export const isAdmin = computed(() => session.user?.level === 'admin')

// Set when a session ended under the visitor (signed out elsewhere, a new password, the
// account deleted): the sign-in page says so.
export const sessionEnded = ref(false)

export function setUser(user: User | null | undefined): void {
  session.user = user ?? null
  if (session.user) sessionEnded.value = false
}

export function clearUser(): void {
  session.user = null
}

// The account of the session, or null when there is none. Transport failures are thrown.
export async function loadUser(): Promise<User | null> {
  try {
    const data = await getOwnUser({ signedOutHandler: false })
    setUser(data?.user)
    return session.user
  } catch (e) {
    // "not found user" means the token named no account: as good as signed out.
    if (e instanceof ApiError && (e.kind === 'auth' || e.kind === 'api')) {
      clearUser()
      return null
    }
    throw e
  }
}

// After a video, a track or a page image failed to load from `url` (a file route). A media
// element does not tell why; the route does: it answers a lost session with 401, so the same
// URL is asked once more, for one byte. True when the session is gone; the visitor is then
// on the way to the sign-in page. Any other answer (the file is missing, unreadable, or no
// answer at all) is no lost session.
export async function sessionLostAfterMediaError(url: string): Promise<boolean> {
  let status: number
  try {
    const res = await fetch(url, { credentials: 'same-origin', cache: 'no-store', headers: { Range: 'bytes=0-0' } })
    status = res.status
    void res.body?.cancel().catch(() => undefined)
  } catch {
    return false
  }
  if (status !== 401) return false
  reportSignedOut()
  return true
}
