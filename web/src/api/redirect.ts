// Where to go after signing in. The target comes from the address bar, so only paths inside
// this client are accepted: "//host" and "/\host" would leave the site in a browser.
export function safeRedirect(target: unknown): string {
  const t = Array.isArray(target) ? target[0] : target
  if (typeof t !== 'string' || !t.startsWith('/')) return '/'
  if (t.startsWith('//') || t.startsWith('/\\')) return '/'
  if (/[\u0000-\u001f]/.test(t)) return '/'
  if (t === '/login' || t.startsWith('/login?') || t.startsWith('/login#')) return '/'
  return t
}
