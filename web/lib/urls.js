// Checks on addresses that come from outside before the page uses them.

// "localhost", 127.0.0.0/8 and ::1, as the URL parser writes them.
export function isLoopbackHost(hostname) {
  const h = String(hostname || '').toLowerCase();
  if (h === 'localhost' || h === '[::1]' || h === '::1') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h);
}

// Why a module download address is refused, or null when it may be fetched: https anywhere,
// plain http only on this machine.
export function installUrlProblem(text) {
  let u;
  try {
    u = new URL(text);
  } catch {
    return 'url is not a valid address';
  }
  if (u.protocol === 'https:') return u.hostname ? null : 'url has no host';
  if (u.protocol === 'http:') return isLoopbackHost(u.hostname) ? null : `http is only allowed for a loopback host, got "${u.host}"`;
  return 'url must be http(s)';
}

// An image address safe to put into src: https: or data:image/, else null.
export function safeImageUrl(value) {
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (/^data:image\//i.test(t)) return t;
  try {
    return new URL(t).protocol === 'https:' ? t : null;
  } catch {
    return null;
  }
}

// Whether a text is meant as an address rather than an emoji or a word.
export function looksLikeUrl(value) {
  return typeof value === 'string' && /^[a-z][a-z0-9+.-]*:/i.test(value.trim());
}
