// The one place where pages turn dates, times, numbers and counts into text. Dates and numbers
// follow the user's locale (the navigator's languages); the words around them are English, so
// plural forms follow English rules.

// The user's preferred locales, best first; undefined lets Intl pick its default.
export function userLocales() {
  const nav = typeof navigator === 'object' && navigator ? navigator : null;
  const list = nav && Array.isArray(nav.languages) && nav.languages.length ? nav.languages : nav && nav.language ? [nav.language] : [];
  return list.length ? [...list] : undefined;
}

// A Date from a Date, milliseconds since the epoch or a date text; null when it names no time.
export function toDate(value) {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

const formatters = new Map();
function formatter(locale, options) {
  const key = JSON.stringify([locale ?? userLocales() ?? null, options]);
  let f = formatters.get(key);
  if (!f) {
    try {
      f = new Intl.DateTimeFormat(locale ?? userLocales(), options);
    } catch {
      // A locale tag the engine refuses: its default locale still formats.
      f = new Intl.DateTimeFormat(undefined, options);
    }
    formatters.set(key, f);
  }
  return f;
}

// `options` are Intl.DateTimeFormat options; `locale` overrides the user's locales where a fixed
// style is wanted. An unreadable value gives `fallback` (the value as text unless given).
function dateText(value, defaults, { locale, fallback, ...options } = {}) {
  const d = toDate(value);
  if (!d) return fallback !== undefined ? fallback : value === null || value === undefined ? '' : String(value);
  return formatter(locale, Object.keys(options).length ? options : defaults).format(d);
}

export const formatDateTime = (value, options) => dateText(value, { dateStyle: 'medium', timeStyle: 'short' }, options);
export const formatDate = (value, options) => dateText(value, { dateStyle: 'medium' }, options);
export const formatTime = (value, options) => dateText(value, { timeStyle: 'short' }, options);

export function formatNumber(n, options) {
  const v = Number(n);
  if (!Number.isFinite(v)) return String(n);
  try {
    return v.toLocaleString(userLocales(), options);
  } catch {
    return v.toLocaleString(undefined, options);
  }
}

// The rules are made at their first use, not when the module loads: making one loads the
// engine's locale data, which the sign-in page never needs.
let englishPlural = null;

// "1 task", "3 tasks"; `many` is the plural word when it is not the singular with "s".
export function countText(n, one, many = `${one}s`) {
  englishPlural ||= new Intl.PluralRules('en');
  return `${formatNumber(n)} ${englishPlural.select(Number(n)) === 'one' ? one : many}`;
}

let relativeFormat = null;
const STEPS = [
  ['second', 60],
  ['minute', 60],
  ['hour', 24],
  ['day', 7],
  ['week', 4.35],
  ['month', 12],
  ['year', Infinity],
];

// How long ago (or how far ahead) a time is, in words: "5 minutes ago", "yesterday", "in 2 hours".
export function relativeText(value, now = Date.now()) {
  const d = toDate(value);
  if (!d) return '';
  let amount = (d.getTime() - Number(now)) / 1000;
  if (Math.abs(amount) < 45) return 'just now';
  const relative = (relativeFormat ||= new Intl.RelativeTimeFormat('en', { numeric: 'auto' }));
  for (const [unit, size] of STEPS) {
    if (Math.abs(amount) < size) return relative.format(Math.round(amount), unit);
    amount /= size;
  }
  return relative.format(Math.round(amount), 'year');
}
