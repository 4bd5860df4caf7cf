import { buildElement } from './dom.js';
import { countText } from './format.js';

// Merges the output chunks of a run that reach the page twice: as events, as soon as they are
// produced, and in poll answers. A chunk is taken once; `since()` is the highest sequence number
// up to which nothing can still be missing, so a poll from it catches what no event brought
// (chunks produced before the subscription, events that never came).
export class SeqMerge {
  constructor() {
    this.contiguous = 0;
    this.ahead = new Set();
  }

  // True when the chunk is new and should be shown.
  accept(seq) {
    const n = Number(seq);
    if (!Number.isInteger(n) || n <= this.contiguous || this.ahead.has(n)) return false;
    this.ahead.add(n);
    while (this.ahead.has(this.contiguous + 1)) {
      this.ahead.delete(this.contiguous + 1);
      this.contiguous += 1;
    }
    return true;
  }

  // After a poll answer: it held every chunk still kept above the asked number, so nothing up
  // to its highest one can arrive later.
  settle(highest) {
    const n = Number(highest);
    if (!Number.isInteger(n) || n <= this.contiguous) return;
    this.contiguous = n;
    for (const s of this.ahead) if (s <= n) this.ahead.delete(s);
    while (this.ahead.has(this.contiguous + 1)) {
      this.ahead.delete(this.contiguous + 1);
      this.contiguous += 1;
    }
  }

  since() {
    return this.contiguous;
  }

  // How many numbers below `seq` and above since() were never taken: given the first chunk of a
  // poll answer, the output the run no longer keeps.
  missingBelow(seq) {
    const n = Number(seq);
    if (!Number.isInteger(n) || n <= this.contiguous + 1) return 0;
    let taken = 0;
    for (const s of this.ahead) if (s < n) taken += 1;
    return n - this.contiguous - 1 - taken;
  }
}

// The line that stands for output a session or run no longer keeps.
export function notShownText(n) {
  return `… ${countText(n, 'line')} not shown …`;
}

// Puts that line into `box` just before the chunk `seq`, unless nothing is missing.
export function insertNotShown(box, merge, seq, cls) {
  const n = merge.missingBelow(seq);
  if (n <= 0) return false;
  const at = Number(seq) - 0.5;
  insertBySeq(box, buildElement('div', { class: `${cls} muted`, 'data-seq': at }, notShownText(n)), at);
  return true;
}

// Puts a line element into `box` in sequence order (by its data-seq), so a chunk that came late
// still shows in its place.
export function insertBySeq(box, line, seq) {
  const n = Number(seq);
  let before = null;
  for (let el = box.lastElementChild; el; el = el.previousElementSibling) {
    const s = Number(el.dataset.seq);
    if (!Number.isFinite(s) || s < n) break;
    before = el;
  }
  box.insertBefore(line, before);
}
