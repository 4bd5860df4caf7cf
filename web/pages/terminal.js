// The terminal page: one desktop-side session at a time (a shell or the gateway's terminal
// interface) drawn by xterm.js, input typed into a field below; the workflow REPL, the secrets
// and attach overlays, voice input and the installed-modules menu around it.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { buildElement } from '../lib/dom.js';
import { errorText } from '../lib/errors.js';
import { mountProseRepl } from '../lib/prose_repl.js';
import { notShownText } from '../lib/seq_merge.js';
import { attachModulesMenu, listModulesForMenu } from '../lib/modules_menu.js';
import { closeModuleModal } from '../lib/module_modal.js';
import { callModule, ensureVoiceModel, isModuleInstalled, voiceModelNotice } from '../lib/modules_runtime.js';
import { shellInstalled } from '../lib/host.js';
import { toast } from '../lib/toast.js';
import { mountAttachDropZone } from '../lib/attach_drop_zone.js';
import { getPage } from '../app/page_registry.js';
import { navigate } from '../app/navigation.js';

const SHELL_KEY = 'qv.terminal.shell';
const FULL_KEY = 'qv.terminal.fullscreen';
const OVERLAY_KEY = 'qv.terminal.autoOpenOverlay';

const CHOICES = {
  windows: [['qv-terminal', 'Quorvane · TUI'], ['prose', 'Workflow REPL (prose)'], ['cmd', 'Command Prompt (cmd.exe)'], ['pwsh', 'PowerShell (powershell.exe)'], ['wsl', 'WSL bash']],
  unix: [['qv-terminal', 'Quorvane · TUI'], ['prose', 'Workflow REPL (prose)'], ['bash', 'bash'], ['sh', 'sh'], ['zsh', 'zsh']],
};

// The choices started from the PATH: offered only when the desktop side found them.
const PATH_SHELLS = ['bash', 'sh', 'zsh'];
// The choices that are no shell: the gateway's terminal interface and the workflow REPL.
const NOT_SHELLS = ['qv-terminal', 'prose'];

const THEME = {
  background: '#0b1020', foreground: '#e5e7eb', cursor: '#22c55e', cursorAccent: '#0b1020', selectionBackground: 'rgba(34,197,94,0.30)',
  black: '#0b1020', red: '#ef4444', brightRed: '#f87171', green: '#22c55e', brightGreen: '#4ade80', yellow: '#eab308', brightYellow: '#facc15',
  blue: '#3b82f6', brightBlue: '#60a5fa', magenta: '#a855f7', brightMagenta: '#c084fc', cyan: '#06b6d4', brightCyan: '#22d3ee',
  white: '#e5e7eb', brightWhite: '#f8fafc', brightBlack: '#475569',
};

function platform() {
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent || '' : '';
  if (ua.includes('Windows')) return 'windows';
  if (ua.includes('Mac')) return 'macos';
  return 'linux';
}

const store = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {}
  },
};

// Four corners, drawn here: no font can be relied on to have such a glyph.
const CORNERS_ICON = '<svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true"><path d="M1 5V1h4M9 1h4v4M13 9v4H9M5 13H1V9"/></svg>';

const note = (text) => `\r\n\x1b[33m[\x1b[0m\x1b[90m${text}\x1b[0m\x1b[33m]\x1b[0m\r\n`;
const echoLine = (text) => `\r\n\x1b[36m> ${text}\x1b[0m\r\n`;
// Dim, on a line of its own.
const notShown = (n) => `\x1b[2m${notShownText(n)}\x1b[0m\r\n`;

function iconButton(id, glyph, title, label, extra = {}) {
  return buildElement('button', { id, type: 'button', class: 'icon-btn', title, 'aria-label': label, ...extra }, glyph);
}

function buildMarkup(choices) {
  const el = {};
  el.status = buildElement('span', { id: 'terminal-status', class: 'tier-badge terminal-status', 'data-state': 'starting' }, 'starting…');
  el.fullscreen = iconButton('terminal-fullscreen', '', 'Toggle larger terminal area', 'Toggle larger terminal area');
  el.fullscreen.innerHTML = CORNERS_ICON;
  el.back = iconButton('terminal-back', '←', 'Back to Dashboard', 'Back to Dashboard');
  el.select = buildElement('select', { id: 'terminal-shell-select' }, choices.map(([v, l]) => buildElement('option', { value: v }, l)));
  el.restart = buildElement('button', { id: 'terminal-restart', type: 'button', class: 'link-btn' }, 'Restart');
  el.kill = buildElement('button', { id: 'terminal-kill', type: 'button', class: 'link-btn', title: 'Forcefully end the running shell' }, 'Kill session');
  el.attachBtn = iconButton('terminal-attach-btn', '📎', 'Drop files to attach to your next chat message', 'Open attach zone');
  el.secretsBtn = iconButton('terminal-secrets-btn', '🔑', 'Manage secrets vault (rc53.6 — Once / PerSession / Vault)', 'Open secrets vault');
  el.voiceBtn = iconButton('terminal-voice-btn', '🎙', 'Voice input (requires Voice for Quorvane module)', 'Voice input', { 'data-module-voice-installed': 'false' });
  el.modulesCount = buildElement('span', { id: 'terminal-modules-count', class: 'modules-count', hidden: true }, '0');
  el.modulesBtn = buildElement('button', { id: 'terminal-modules-btn', type: 'button', class: 'icon-btn', title: 'Open installed modules', 'aria-label': 'Open installed modules' }, ['🧩', el.modulesCount]);
  el.output = buildElement('div', { id: 'terminal-output', class: 'terminal-output xterm-mount', tabindex: '0', 'aria-live': 'polite' });
  el.input = buildElement('input', { id: 'terminal-input', type: 'text', placeholder: 'Type a command and press Enter…', autocomplete: 'off', autocapitalize: 'off', spellcheck: 'false' });
  el.form = buildElement('form', { id: 'terminal-input-form', class: 'terminal-input-row' }, [el.input, buildElement('button', { type: 'submit', class: 'btn-primary' }, 'Send')]);
  el.footShells = buildElement('p', { class: 'terminal-footer-shells muted' }, 'xterm.js terminal emulator — full PTY rendering, scrollback, colors. This is an UNSANDBOXED shell — anything you type here runs as your user.');
  el.footProse = buildElement('p', { class: 'terminal-footer-prose muted', hidden: true }, 'Workflow REPL — pick a workflow, give it a goal, and watch your team work. Each run uses your local VORA models; no API charges.');
  el.repl = buildElement('div', { id: 'prose-repl', class: 'prose-repl', hidden: true });
  el.page = buildElement('section', { class: 'page terminal-page' }, [
    buildElement('header', { class: 'page-header terminal-header' }, [
      buildElement('h1', { class: 'page-title' }, ['Quorvane ', buildElement('small', { class: 'muted' }, 'Terminal')]),
      el.status, el.fullscreen, el.back,
    ]),
    buildElement('div', { class: 'terminal-toolbar' }, [
      buildElement('label', { for: 'terminal-shell-select' }, 'Shell:'), el.select, el.restart, el.kill,
      buildElement('span', { class: 'spacer' }), el.attachBtn, el.secretsBtn, el.voiceBtn, el.modulesBtn,
    ]),
    el.output, el.form, el.footShells, el.footProse, el.repl,
  ]);

  el.secretsClose = buildElement('button', { id: 'terminal-secrets-close', type: 'button', title: 'Close secrets', 'aria-label': 'Close secrets' }, '✕');
  el.secretsBody = buildElement('div', { id: 'terminal-secrets-body' });
  el.secrets = buildElement('div', { class: 'secrets-overlay', id: 'terminal-secrets-overlay', hidden: true }, [
    buildElement('div', { class: 'overlay-header' }, [el.secretsClose]), el.secretsBody,
  ]);

  // The drop zone's markup; attach_drop_zone.js wires it on the overlay's first opening.
  el.attachClose = buildElement('button', { id: 'terminal-attach-close', type: 'button', title: 'Close attach zone', 'aria-label': 'Close attach zone' }, '✕');
  el.attachBody = buildElement('div', { id: 'terminal-attach-body' }, [
    buildElement('div', { id: 'attach-zone', class: 'attach-zone', tabindex: '0', role: 'button', 'aria-label': 'Drop files here to attach them to your next chat message' }, [
      buildElement('div', { id: 'attach-zone-empty', class: 'attach-zone-empty' }, [
        buildElement('div', { class: 'attach-zone-icon' }, '📎'),
        buildElement('div', {}, [buildElement('strong', {}, 'Drop files here'), ' to attach them to your next chat message.']),
        buildElement('div', { class: 'muted' }, 'Up to 100 MB per file. PDFs, images, code, documents — anything you can drag.'),
      ]),
      buildElement('div', { id: 'attach-queue', hidden: true }),
    ]),
    buildElement('div', { id: 'attach-actions', class: 'attach-actions', hidden: true }, [
      buildElement('input', { id: 'attach-message', type: 'text', placeholder: "Optional: a note for the model (e.g. 'summarize this')" }),
      buildElement('button', { id: 'attach-send', type: 'button', class: 'btn-primary' }, 'Send to chat →'),
      buildElement('button', { id: 'attach-clear', type: 'button', class: 'link-btn' }, 'Clear queue'),
    ]),
    buildElement('details', { id: 'attach-zone-help' }, [
      buildElement('summary', {}, 'How does this work?'),
      buildElement('ol', {}, [
        buildElement('li', {}, "Drop one or more files above. They copy into QV's workspace."),
        buildElement('li', {}, ['Click ', buildElement('strong', {}, 'Send to chat'), '. The DidiDeza chat window opens and the file paths land in your clipboard.']),
        buildElement('li', {}, ['Click into the chat input and press ', buildElement('strong', {}, 'Ctrl+V'), '. The model sees the file paths and reads them with its file tool.']),
      ]),
      buildElement('p', { class: 'muted' }, "QV can't paste directly into the chat window, so the clipboard is the bridge. One keystroke after each Send."),
    ]),
    buildElement('div', { id: 'attach-status', class: 'attach-status' }),
  ]);
  el.attach = buildElement('div', { class: 'attach-overlay', id: 'terminal-attach-overlay', hidden: true }, [
    buildElement('div', { class: 'overlay-header' }, [buildElement('span', {}, '📎 Attach files to next chat message'), el.attachClose]),
    el.attachBody,
  ]);
  return el;
}

function mount(root, options = {}) {
  const plat = platform();
  const choices = CHOICES[plat === 'windows' ? 'windows' : 'unix'].filter(([v]) => !PATH_SHELLS.includes(v) || shellInstalled(v));
  const values = choices.map(([v]) => v);
  const preferred = plat === 'windows' ? 'cmd' : 'bash';
  const fallback = values.includes(preferred) ? preferred : values.find((v) => !NOT_SHELLS.includes(v)) || values[0];
  // Without a shell asked for, the page opens a shell: the last one chosen, never the REPL or the TUI.
  const stored = store.get(SHELL_KEY);
  const initial = values.includes(options.defaultShell) ? options.defaultShell : values.includes(stored) && !NOT_SHELLS.includes(stored) ? stored : fallback;

  const el = buildMarkup(choices);
  root.replaceChildren(el.page, el.secrets, el.attach);

  const st = { sessionId: null, shell: initial, lastSeq: 0, lineOpen: false, timer: null, polling: false, disposed: false, secrets: { open: false, fromBridge: false, page: null }, attach: { open: false, fromBridge: false, wired: false }, countBusy: false };

  const term = new Terminal({
    fontFamily: 'ui-monospace, SFMono-Regular, "SF Mono", Menlo, Consolas, "Liberation Mono", monospace',
    fontSize: 13, lineHeight: 1.2, cursorBlink: true, cursorStyle: 'block', scrollback: 10000, theme: THEME, disableStdin: true,
    // The sessions have plain pipes: their lines end in a bare line feed, which would leave each
    // next line starting where the last one stopped.
    convertEol: true,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new WebLinksAddon());
  term.open(el.output);
  term.blur();
  const fitNow = () => {
    try {
      fit.fit();
      return true;
    } catch {
      return false;
    }
  };
  requestAnimationFrame(() => {
    if (!fitNow()) requestAnimationFrame(fitNow);
  });
  const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(() => fitNow()) : null;
  if (resize) resize.observe(el.output);

  const setStatus = (state, text) => {
    el.status.dataset.state = state;
    el.status.textContent = text;
  };
  const alive = (shell) => setStatus('alive', `${shell} · alive`);
  const ended = (reason) => setStatus('ended', reason ? `ended (${reason})` : 'ended');

  const startShell = async (shell) => {
    st.shell = shell;
    if (shell === 'prose') {
      alive('prose');
      return;
    }
    setStatus('starting', 'starting…');
    try {
      const id = await invoke(COMMANDS.qv_terminal_start, { shell });
      if (st.disposed) {
        invoke(COMMANDS.qv_terminal_kill, { id }).catch(() => {});
        return;
      }
      st.sessionId = id;
      st.lastSeq = 0;
      st.lineOpen = false;
      term.write(note(`Started ${shell} session (id ${String(id).slice(0, 8)}…)`));
      alive(shell);
      if (options.initialCommand) {
        const command = String(options.initialCommand);
        setTimeout(async () => {
          if (st.disposed || st.sessionId !== id) return;
          term.write(echoLine(command));
          el.input.value = '';
          try {
            await invoke(COMMANDS.qv_terminal_write, { id, input: `${command}\n` });
          } catch (e) {
            term.write(note(`initial command failed: ${errorText(e)}`));
          }
        }, 350);
      }
    } catch (e) {
      term.write(note(`Failed to start ${shell}: ${errorText(e)}`));
      ended(`start failed: ${errorText(e)}`);
    }
  };

  const killSession = async () => {
    const id = st.sessionId;
    if (!id) return;
    st.sessionId = null;
    try {
      await invoke(COMMANDS.qv_terminal_kill, { id });
      term.write(note('Sent kill.'));
    } catch (e) {
      term.write(note(`Kill failed: ${errorText(e)}`));
    }
    ended('killed');
  };

  // One poll at a time: a tick that comes while one is in flight is skipped.
  const poll = async () => {
    if (st.disposed || !st.sessionId || st.polling) return;
    const id = st.sessionId;
    st.polling = true;
    try {
      const r = await invoke(COMMANDS.qv_terminal_poll, { id, sinceSeq: st.lastSeq });
      if (st.disposed || st.sessionId !== id) return;
      for (const c of r.chunks || []) {
        if (!(c.seq > st.lastSeq)) continue;
        // The session keeps only its newest chunks: a gap in the numbers is output that went
        // before this page read it.
        const gap = c.seq - st.lastSeq - 1;
        if (gap > 0) term.write(`${st.lineOpen ? '\r\n' : ''}${notShown(gap)}`);
        st.lastSeq = c.seq;
        const data = String(c.data ?? '');
        term.write(data);
        if (data) st.lineOpen = !data.endsWith('\n');
      }
      if (!r.alive && st.sessionId === id) {
        if (r.exit_info) term.write(note(`exit: ${r.exit_info}`));
        st.sessionId = null;
        ended(r.exit_info || 'exited');
      }
    } catch (e) {
      if (st.sessionId !== id) return;
      const text = errorText(e);
      if (text.includes('not found')) {
        st.sessionId = null;
        ended('session gone');
      } else {
        term.write(note(`poll error: ${text}`));
      }
    } finally {
      st.polling = false;
    }
  };
  const startTimer = () => {
    if (!st.timer) st.timer = setInterval(poll, 100);
  };
  const stopTimer = () => {
    if (st.timer) clearInterval(st.timer);
    st.timer = null;
  };

  const repl = mountProseRepl(el.repl);

  const showPanel = (shell) => {
    const prose = shell === 'prose';
    el.output.hidden = prose;
    el.form.hidden = prose;
    el.footShells.hidden = prose;
    el.restart.hidden = prose;
    el.kill.hidden = prose;
    el.footProse.hidden = !prose;
    el.repl.hidden = !prose;
    if (prose) term.blur();
  };

  el.select.value = initial;
  showPanel(initial);

  el.select.addEventListener('change', async () => {
    const next = el.select.value;
    store.set(SHELL_KEY, next);
    if (repl.state.sessionId) {
      repl.cancel();
      repl.stopPolling();
    }
    showPanel(next);
    await killSession();
    startShell(next);
  });
  el.restart.addEventListener('click', async () => {
    await killSession();
    startShell(el.select.value);
  });
  el.kill.addEventListener('click', killSession);
  el.back.addEventListener('click', () => typeof options.onBackToDashboard === 'function' && options.onBackToDashboard());

  // Secrets overlay.
  const openSecrets = (fromBridge) => {
    stopTimer();
    st.secrets.open = true;
    st.secrets.fromBridge = fromBridge;
    el.secrets.hidden = false;
    const page = getPage('secrets');
    if (page) {
      st.secrets.page = page;
      try {
        page.mount(el.secretsBody, { onBackToDashboard: closeSecrets });
      } catch (e) {
        console.error('[terminal] secrets page failed:', e);
      }
    } else {
      el.secretsBody.replaceChildren(buildElement('p', { class: 'muted' }, 'The secrets vault page is not available in this build.'));
    }
  };
  const resumeAfterOverlay = () => {
    if (!st.disposed && st.sessionId && !st.timer) startTimer();
  };
  const closeSecrets = () => {
    if (!st.secrets.open) return;
    st.secrets.open = false;
    try {
      if (st.secrets.page) st.secrets.page.unmount();
    } catch {}
    st.secrets.page = null;
    el.secretsBody.replaceChildren();
    el.secrets.hidden = true;
    resumeAfterOverlay();
    if (st.secrets.fromBridge) {
      st.secrets.fromBridge = false;
      const host = window.__dididezaHostBridge;
      if (host && typeof host.closeOverlay === 'function') host.closeOverlay();
    }
  };
  el.secretsBtn.addEventListener('click', () => openSecrets(false));
  el.secretsClose.addEventListener('click', closeSecrets);
  el.secrets.addEventListener('keydown', (e) => e.key === 'Escape' && closeSecrets());
  el.secrets.addEventListener('click', (e) => {
    const back = e.target && e.target.closest && e.target.closest('[data-action="secrets-back"]');
    if (back) {
      e.preventDefault();
      e.stopPropagation();
      closeSecrets();
    }
  });

  // Attach overlay: the drop zone is wired on its first opening.
  const openAttach = (fromBridge) => {
    stopTimer();
    st.attach.open = true;
    st.attach.fromBridge = fromBridge;
    el.attach.hidden = false;
    if (!st.attach.wired) {
      st.attach.wired = true;
      mountAttachDropZone(el.attachBody);
    }
  };
  const closeAttach = () => {
    if (!st.attach.open) return;
    st.attach.open = false;
    el.attach.hidden = true;
    resumeAfterOverlay();
    if (st.attach.fromBridge) {
      st.attach.fromBridge = false;
      const host = window.__dididezaHostBridge;
      if (host && typeof host.closeOverlay === 'function') host.closeOverlay();
    }
  };
  el.attachBtn.addEventListener('click', () => openAttach(false));
  el.attachClose.addEventListener('click', closeAttach);
  el.attach.addEventListener('keydown', (e) => e.key === 'Escape' && closeAttach());

  // Automatic overlay (the desktop side sent the window here with one open).
  let auto = options.autoOpenOverlay;
  if (!auto) {
    const m = /(?:^#|&)qvAutoOpen=(secrets|attach)/.exec(window.location.hash || '');
    if (m) auto = m[1];
  }
  if (!auto) auto = store.get(OVERLAY_KEY) || '';
  if (auto === 'secrets' || auto === 'attach') {
    store.set(OVERLAY_KEY, '');
    const hash = (window.location.hash || '').replace(new RegExp(`([#&])qvAutoOpen=${auto}(&?)`), (all, lead, tail) => (tail ? lead : ''));
    try {
      history.replaceState(history.state, '', `${window.location.pathname}${window.location.search}${hash === '#' ? '' : hash}`);
    } catch {}
    setTimeout(() => (auto === 'secrets' ? openSecrets(true) : openAttach(true)), 0);
  }

  // Modules menu and its count.
  attachModulesMenu(el.modulesBtn, { surface: 'terminal' });
  const refreshCount = async () => {
    if (st.countBusy) return;
    st.countBusy = true;
    try {
      const list = await listModulesForMenu();
      const n = Array.isArray(list) ? list.length : 0;
      el.modulesCount.hidden = n === 0;
      el.modulesCount.textContent = String(n);
    } catch (e) {
      console.warn('[terminal] modules count update failed:', e);
      el.modulesCount.hidden = true;
    } finally {
      st.countBusy = false;
    }
  };
  refreshCount();
  window.addEventListener('qv:module-installed', refreshCount);
  window.addEventListener('qv:module-uninstalled', refreshCount);

  // Voice input.
  el.voiceBtn.addEventListener('click', async () => {
    if (!isModuleInstalled('voice')) {
      toast('Voice module not installed. Install via Settings → Modules.', { kind: 'warn' });
      return;
    }
    el.voiceBtn.disabled = true;
    el.voiceBtn.textContent = '🎙…';
    try {
      const model = await ensureVoiceModel((p) => {
        el.voiceBtn.textContent = String(p || '').startsWith('Downloading') ? '📥…' : '🎙…';
      });
      if (!model || !model.ok) {
        const n = voiceModelNotice(model) || {};
        const label = n.actionLabel || n.action;
        toast(`${n.title}: ${n.body}`, {
          kind: n.kind,
          duration: 12000,
          actionLabel: label,
          action: () => (label === 'Open Settings → Modules' ? navigate('settings') : el.voiceBtn.click()),
        });
        return;
      }
      const r = await callModule('qv_voice_transcribe', { seconds: 30, vad_enabled: true, silence_ms: 1500 });
      const text = r && typeof r.text === 'string' ? r.text.trim() : '';
      if (text) {
        el.input.value = text;
        el.input.focus();
        toast(`Transcript: "${text.length > 60 ? `${text.slice(0, 60)}…` : text}"`, { kind: 'success' });
      } else if (r && r.warning) {
        toast(`🎙 ${r.warning}`, { kind: 'warn' });
      } else {
        toast(voiceDiagnosticText(r && r.diagnostics), { kind: 'warn', duration: 8000 });
      }
    } catch (e) {
      const t = errorText(e);
      if (/no whisper model|BRENMOOR_VOICE_MODEL/i.test(t)) toast('🎙 whisper model missing. Run Settings → Modules → Voice → "Download model".', { kind: 'error', duration: 10000 });
      else toast(`🎙 transcription failed: ${t}`, { kind: 'error' });
    } finally {
      el.voiceBtn.disabled = false;
      el.voiceBtn.textContent = '🎙';
    }
  });

  // Larger terminal area.
  const setFull = (on) => {
    el.page.classList.toggle('terminal-fullscreen-mode', on);
    el.fullscreen.classList.toggle('is-fullscreen', on);
    store.set(FULL_KEY, on ? '1' : '0');
    setTimeout(fitNow, 0);
  };
  el.fullscreen.addEventListener('click', () => setFull(!el.page.classList.contains('terminal-fullscreen-mode')));
  if (store.get(FULL_KEY) === '1') setFull(true);

  // Input line.
  el.form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const text = el.input.value;
    if (!text) return;
    const id = st.sessionId;
    if (!id) {
      term.write(note('no live session — click Restart'));
      return;
    }
    // bash's line editor echoes each line it reads itself.
    if (st.shell !== 'bash') term.write(echoLine(text));
    el.input.value = '';
    try {
      await invoke(COMMANDS.qv_terminal_write, { id, input: text });
    } catch (err) {
      term.write(note(`write failed: ${errorText(err)}`));
    }
  });
  // Ctrl+C interrupts the running command, unless it is copying a selection.
  el.page.addEventListener('keydown', async (e) => {
    if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || String(e.key).toLowerCase() !== 'c') return;
    const id = st.sessionId;
    if (!id) return;
    const fieldSelection = e.target === el.input && el.input.selectionStart !== el.input.selectionEnd;
    const pageSelection = e.target !== el.input && (term.hasSelection() || String(window.getSelection() || '') !== '');
    if (fieldSelection || pageSelection) return;
    e.preventDefault();
    term.write('^C');
    try {
      await invoke(COMMANDS.qv_terminal_write, { id, input: '\x03' });
    } catch (err) {
      term.write(note(`interrupt failed: ${errorText(err)}`));
    }
  });
  const focusField = () => {
    try {
      el.input.focus({ preventScroll: true });
    } catch {
      el.input.focus();
    }
  };
  el.input.addEventListener('mouseup', (e) => {
    e.preventDefault();
    focusField();
  });
  el.input.addEventListener('click', focusField);
  el.input.addEventListener('keydown', () => document.activeElement !== el.input && focusField());
  setTimeout(focusField, 0);

  startShell(initial);
  startTimer();

  root._terminalCleanup = () => {
    st.disposed = true;
    closeSecrets();
    stopTimer();
    if (resize) resize.disconnect();
    repl.dispose();
    const id = st.sessionId;
    st.sessionId = null;
    if (id) invoke(COMMANDS.qv_terminal_kill, { id }).catch(() => {});
    window.removeEventListener('qv:module-installed', refreshCount);
    window.removeEventListener('qv:module-uninstalled', refreshCount);
    try {
      term.dispose();
    } catch {}
  };
  currentRoot = root;
}

function voiceDiagnosticText(d) {
  const peak = d && typeof d.peakAmplitude === 'number' ? d.peakAmplitude : null;
  const vad = d && d.vadStats;
  if (peak === 0) return '🎙 Mic captured silence (peak amplitude 0). Check that the mic is unmuted and Windows has granted microphone permission to Quorvane.';
  if (peak !== null && peak < 0.01) return '🎙 Mic level very low. Try speaking louder or moving closer to the mic.';
  if (vad && vad.speechFrames === 0 && vad.totalFrames > 0) return '🎙 Mic picked up audio but voice activity detector rejected it. Try speaking sooner after clicking, or in a quieter room.';
  if (d && typeof d.rms === 'number') return `🎙 (no speech detected — rms ${d.rms.toFixed(3)}, peak ${peak === null ? '?' : peak.toFixed(3)})`;
  return '🎙 (no speech detected)';
}

let currentRoot = null;

function unmount() {
  const root = currentRoot;
  currentRoot = null;
  if (root && typeof root._terminalCleanup === 'function') {
    const fn = root._terminalCleanup;
    delete root._terminalCleanup;
    fn();
  }
  try {
    closeModuleModal();
  } catch {}
}

export const terminalPage = { mount, unmount, label: 'Terminal', icon: '💻', requiresAuth: true };

export const pages = { terminal: terminalPage };
