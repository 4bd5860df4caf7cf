// The one HTML escaper: every outside text goes through it before it reaches markup.
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// Escapes a text only when it is one; anything else becomes empty.
export function escapeText(value) {
  return typeof value === 'string' ? escapeHtml(value) : '';
}
