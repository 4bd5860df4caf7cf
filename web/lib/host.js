// What the desktop side tells the pages before any command answers, through the main window's
// start script (`__QV_HOST__`): the server a sign-in goes to and the terminal shells that can start.
import { CLOUD_API_ORIGIN } from './constants.js';

function facts() {
  const h = typeof window !== 'undefined' ? window.__QV_HOST__ : undefined;
  return h && typeof h === 'object' ? h : {};
}

// The server the sign-in will use; the built-in one when the desktop side names none.
export function loginEndpoint() {
  const e = facts().login_endpoint;
  return typeof e === 'string' && e !== '' ? e : CLOUD_API_ORIGIN;
}

// Whether a shell started from the PATH ("bash", "sh", "zsh") is there; true when not told.
export function shellInstalled(shell) {
  const list = facts().shells;
  return !Array.isArray(list) || list.includes(shell);
}
