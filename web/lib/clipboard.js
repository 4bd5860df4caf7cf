import { invoke } from './bridge.js';

// The shell's clipboard operation (write text).
export const CLIPBOARD_WRITE_TEXT = 'clipboard_write_text';

export async function copyToClipboard(text, options = {}) {
  const args = { text };
  if (options && options.label !== undefined) args.label = options.label;
  await invoke(CLIPBOARD_WRITE_TEXT, args);
}
