// Error helpers shared by all pages (installed on the global QV object at start-up).

function messageOf(error) {
  if (error && typeof error === 'object' && 'message' in error && error.message !== undefined) {
    return String(error.message);
  }
  return String(error);
}

export function logError(error, context = {}) {
  const ctx = context || {};
  const message = messageOf(error);
  const tag = `[${ctx.page || '?'}.${ctx.op || '?'}]`;
  const hasExtra = ctx.extra !== undefined;
  const stack = error && typeof error === 'object' ? error.stack : undefined;
  if (stack) {
    if (hasExtra) console.error(tag, message, '\n', stack, { extra: ctx.extra });
    else console.error(tag, message, '\n', stack);
  } else if (hasExtra) {
    console.error(tag, message, { extra: ctx.extra });
  } else {
    console.error(tag, message);
  }
  return message;
}

export const ACL_MESSAGE =
  "Quorvane can't run this action yet — this build is missing the required permissions. Try reinstalling from your dashboard, or contact support with the error below.";
export const NETWORK_MESSAGE =
  'Network error. Check your connection and try again. If the problem persists, see the technical details below.';
export const GENERIC_MESSAGE =
  'Something went wrong. Try the action again, or restart Quorvane if it keeps happening.';

export function formatErrorForUser(error, context = {}) {
  const technical = logError(error, context);
  const lower = technical.toLowerCase();
  let userMsg = GENERIC_MESSAGE;
  if (lower.includes('not allowed by acl')) userMsg = ACL_MESSAGE;
  else if (/network|fetch|timeout/.test(lower)) userMsg = NETWORK_MESSAGE;
  return { userMsg, technical };
}

// Text of a command error: the record's message, else the value as text.
export function errorText(error) {
  if (error === null || error === undefined) return '';
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

export function installQV() {
  const existing = window.QV && typeof window.QV === 'object' ? window.QV : {};
  existing.logError = logError;
  existing.formatErrorForUser = formatErrorForUser;
  window.QV = existing;
  return existing;
}
