// The page's way to the desktop side. The shell puts `window.__QV_BRIDGE__` into every page
// of the main window: { invoke(cmd, args) -> Promise, listen(event, cb) -> unlisten, emit(event, payload) }.
// invoke resolves with the command's JSON result and rejects with the command's error value
// (a text, or a {code, message} record). Listeners are called with {event, payload}.

export const SHELL_MISSING = 'the shell runtime is not available';

function shell() {
  return typeof window !== 'undefined' ? window.__QV_BRIDGE__ : undefined;
}

export function hasBridge() {
  const b = shell();
  return !!b && typeof b.invoke === 'function';
}

// Calls a desktop command; rejects at once when the shell's call function is missing.
export function invoke(cmd, args = {}) {
  const b = shell();
  if (!b || typeof b.invoke !== 'function') return Promise.reject(new Error(SHELL_MISSING));
  try {
    return Promise.resolve(b.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The shell hands listeners {event, payload}; a bare payload is taken as it is.
export function payloadOf(message) {
  const wrapped = message && typeof message === 'object' && 'event' in message && 'payload' in message;
  return wrapped ? message.payload : message;
}

// Subscribes to a shell event; the callback receives the payload. Resolves with the unlisten function.
export async function listen(event, cb) {
  const b = shell();
  if (!b || typeof b.listen !== 'function') throw new Error(SHELL_MISSING);
  const unlisten = await b.listen(event, (message) => cb(payloadOf(message)));
  return typeof unlisten === 'function' ? unlisten : () => {};
}

export function emit(event, payload) {
  const b = shell();
  if (!b || typeof b.emit !== 'function') return Promise.reject(new Error(SHELL_MISSING));
  return Promise.resolve(b.emit(event, payload));
}
