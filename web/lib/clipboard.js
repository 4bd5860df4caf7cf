import { invoke } from './bridge.js';
import { SHELL_OPERATIONS } from './shell_operations.js';

// The shell's clipboard operation (write text).
export const CLIPBOARD_WRITE_TEXT = SHELL_OPERATIONS.CLIPBOARD_WRITE_TEXT;

export async function copyToClipboard(text, options = {}) {
  const args = { text };
  if (options && options.label !== undefined) args.label = options.label;
  await invoke(CLIPBOARD_WRITE_TEXT, args);
}
