// The signed-in account as the client knows it. The session itself is the HttpOnly cookie;
// this is only the account record from GET /api/user, loaded once and refreshed on change.
import { computed, reactive } from 'vue'
import { ApiError } from './api/client'
import { getOwnUser } from './api'
import type { User } from './api/types'

export const session = reactive<{ user: User | null }>({ user: null })

export const isAdmin = computed(() => session.user?.level === 'admin')

export function setUser(user: User | null | undefined): void {
  session.user = user ?? null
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
