// The extras page: the companion command-line tools as cards; a card's button opens the
// terminal page with the platform's shell and runs the tool there.
import { buildElement } from '../lib/dom.js';
import { detectPlatform, EXTRAS_TOOLS } from '../lib/extras_tools.js';

const text = (v) => (typeof v === 'string' ? v : '');

function card(tool, shell, options) {
  const run = buildElement('button', { type: 'button', class: 'extras-run', 'data-cmd': text(tool.name) }, '▶ Run in Terminal');
  run.addEventListener('click', () => {
    if (typeof options.onOpenTerminalWithCommand === 'function') options.onOpenTerminalWithCommand(text(tool.name), shell);
    else if (typeof options.onOpenTerminal === 'function') options.onOpenTerminal();
  });
  return buildElement('article', { class: 'extras-card', 'data-cmd': text(tool.name) }, [
    buildElement('div', { class: 'extras-card-head' }, [
      buildElement('span', { class: 'extras-icon', 'aria-hidden': 'true' }, String(tool.icon ?? '')),
      buildElement('code', { class: 'extras-name' }, text(tool.name)),
    ]),
    buildElement('p', { class: 'extras-blurb' }, text(tool.blurb)),
    buildElement('div', { class: 'extras-tags' }, (tool.tags || []).map((t) => buildElement('span', { class: 'extras-tag' }, text(t)))),
    buildElement('div', { class: 'extras-actions' }, [run]),
  ]);
}

function mount(root, options = {}) {
  const shell = detectPlatform() === 'windows' ? 'cmd' : 'bash';
  const back = buildElement('button', { type: 'button', class: 'back-btn', 'aria-label': 'Back to dashboard' }, '←');
  if (typeof options.onBackToDashboard === 'function') back.addEventListener('click', () => options.onBackToDashboard());
  root.replaceChildren(buildElement('section', { class: 'page page-extras' }, [
    buildElement('header', { class: 'page-header' }, [
      back,
      buildElement('h1', { class: 'page-title' }, '🛠 Extras'),
      buildElement('p', { class: 'page-subtitle' }, 'Companion CLI tools for Quorvane'),
    ]),
    buildElement('p', { class: 'extras-intro' }, [
      'Each card opens ', buildElement('code', {}, shell),
      ' in the Terminal page and runs the command live. Press Esc or click ✕ in the Terminal toolbar to come back.',
    ]),
    buildElement('div', { id: 'extras-grid', class: 'extras-grid' }, EXTRAS_TOOLS.map((t) => card(t, shell, options))),
    buildElement('p', { class: 'extras-footer' }, [
      buildElement('small', {}, ['Installed via ', buildElement('code', {}, 'pip install quorvane-extras'), '. Update with ', buildElement('code', {}, 'pip install -U quorvane-extras'), '.']),
    ]),
  ]));
}

export const extrasPage = { mount };

export const pages = { extras: extrasPage };
