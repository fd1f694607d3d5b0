// The signed-in account as the client knows it. The session itself is the HttpOnly cookie;
// this is only the account record from GET /api/user, loaded once and refreshed on change.
import { computed, reactive, ref } from 'vue'
import { ApiError, reportSignedOut } from './api/client'
import { getOwnUser } from './api'
import type { User } from './api/types'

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

// After a video, a track or a page image failed to load. The file route refuses a lost
// session with a JSON envelope that no media element can read, so the failure alone cannot
// tell a lost session from a missing file: the account is asked for. True when the session
// is gone; the visitor is then on the way to the sign-in page.
export async function sessionLostAfterMediaError(): Promise<boolean> {
  try {
    await getOwnUser({ signedOutHandler: false })
    return false
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'auth') {
      reportSignedOut()
      return true
    }
    return false
  }
}
