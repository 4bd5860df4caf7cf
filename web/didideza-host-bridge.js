// Runs first in every document of the main window: the application's own pages and the
// gateway's pages. Offers command calls, the way back to the dashboard and voice input.
(function () {
  'use strict';
  if (typeof window === 'undefined') return;

  var CHAT_HOST = '127.0.0.1:28789';
  var hosted = typeof window.__QV_BRIDGE__ !== 'undefined' || typeof window.__QV__ !== 'undefined';

  function isChatPage() {
    return !!(window.location && window.location.host === CHAT_HOST);
  }

  var bridgeApi = { hosted: hosted, isChatPage: isChatPage };
  window.__dididezaHostBridge = bridgeApi;
  if (!hosted) return;

  // Call paths in order of preference, looked up afresh at every call.
  function paths() {
    var out = [];
    var api = window.__QV__;
    var low = window.__QV_BRIDGE__;
    if (api && api.core && typeof api.core.invoke === 'function') {
      out.push({ fn: api.core.invoke.bind(api.core), label: '__QV__.core.invoke' });
    }
    if (low && typeof low.invoke === 'function') {
      out.push({ fn: low.invoke.bind(low), label: '__QV_BRIDGE__.invoke' });
    }
    if (api && typeof api.invoke === 'function') {
      out.push({ fn: api.invoke.bind(api), label: '__QV__.invoke' });
    }
    return out;
  }

  function resolveInvoke() {
    var all = paths();
    return all.length ? all[0] : null;
  }

  // The other present paths among the first two (high-level, low-level), without the one tried.
  function fallbacks(tried) {
    return paths().filter(function (p) {
      return p.label !== tried.label && p.label !== '__QV__.invoke';
    });
  }

  // A command that answered with an error must not run again by another path; only a path
  // that broke in transport (threw, or failed with an Error of the bridge) is retried.
  function isTransportFailure(err) {
    return err instanceof Error;
  }

  function callPath(p, cmd, args) {
    try {
      return Promise.resolve(p.fn(cmd, args));
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }

  function tryFallbacks(list, i, cmd, args, lastErr) {
    if (i >= list.length) return Promise.reject(lastErr);
    return callPath(list[i], cmd, args).then(
      function (v) {
        return { value: v, path: list[i] };
      },
      function (e) {
        if (!isTransportFailure(e)) return Promise.reject(e);
        return tryFallbacks(list, i + 1, cmd, args, e);
      },
    );
  }

  function emptyToError(e, cmd) {
    if (e === undefined || e === null || e === '') return new Error('all invoke paths failed for ' + cmd);
    return e;
  }

  function bridgeInvokeVia(first, cmd, args) {
    return callPath(first, cmd, args).then(
      function (v) {
        return { value: v, path: first, fallback: false };
      },
      function (e) {
        if (!isTransportFailure(e)) return Promise.reject(emptyToError(e, cmd));
        return tryFallbacks(fallbacks(first), 0, cmd, args, e).then(
          function (r) {
            return { value: r.value, path: r.path, fallback: true };
          },
          function (err) {
            return Promise.reject(emptyToError(err, cmd));
          },
        );
      },
    );
  }

  function bridgeInvoke(cmd, args) {
    var first = resolveInvoke();
    if (!first) return Promise.reject(new Error('no command-call function is available in this page'));
    return bridgeInvokeVia(first, cmd, args).then(function (r) {
      return r.value;
    });
  }

  function errMessage(e) {
    if (e && e.message) return e.message;
    if (e !== undefined && e !== null && String(e)) return String(e);
    return 'unknown';
  }

  var installedModules = new Map();

  bridgeApi.invoke = function (cmd, args) {
    return bridgeInvoke(cmd, args);
  };
  bridgeApi.isModuleInstalled = function (id) {
    return installedModules.has(id);
  };
  bridgeApi.invokeModule = function (command, params) {
    var parts = String(command).split('_');
    var id = parts.length > 1 ? parts[1] : '';
    return bridgeInvoke('qv_module_call', { id: id, command: command, params: params || {} });
  };
  bridgeApi.closeOverlay = function () {
    return bridgeInvoke('qv_close_overlay', {});
  };

  // ---- toast ----
  var toastEl = null;
  function showToast(message, kind) {
    try {
      if (!toastEl) {
        toastEl = document.createElement('div');
        toastEl.id = '__qv-bridge-toast';
        toastEl.style.cssText =
          'position:fixed;top:56px;left:12px;z-index:2147483647;max-width:min(560px,70vw);padding:8px 12px;' +
          'border-radius:6px;background:rgba(20, 20, 24, 0.92);' +
          'font:500 11px/1.4 ui-monospace, "SF Mono", Menlo, Consolas, monospace;' +
          'box-shadow:0 4px 14px rgba(0,0,0,0.45);white-space:pre-wrap;word-break:break-word;' +
          'pointer-events:none;opacity:0;transition:opacity 0.2s ease;';
        (document.body || document.documentElement).appendChild(toastEl);
      }
      var colours = { error: '#ff6b6b', ok: '#5dd49d', info: '#7eb6ff' };
      toastEl.style.color = colours[kind] || '#f5f5f7';
      toastEl.textContent = String(message);
      toastEl.style.opacity = '1';
      if (toastEl.__qvFade) clearTimeout(toastEl.__qvFade);
      var el = toastEl;
      el.__qvFade = setTimeout(function () {
        el.style.opacity = '0';
      }, kind === 'error' ? 12000 : 6000);
    } catch (e) {
      // The toast is only a diagnostic aid.
    }
  }

  // ---- module map and voice buttons ----
  function voiceState() {
    return installedModules.has('voice') ? 'true' : 'false';
  }

  var voiceBtn = null;

  function syncVoiceButtons() {
    var v = voiceState();
    var marked = document.querySelectorAll('[data-module-voice-installed]');
    for (var i = 0; i < marked.length; i++) marked[i].setAttribute('data-module-voice-installed', v);
    if (isChatPage()) ensureChatVoiceButton();
  }

  function redispatch(name, payload) {
    try {
      window.dispatchEvent(new CustomEvent(name, { detail: payload }));
    } catch (e) {
      // A page that breaks its own listeners keeps the map all the same.
    }
  }

  // The shell hands listeners {event, payload}; a bare payload is taken as it is.
  function payloadOf(message) {
    var wrapped = message && typeof message === 'object' && 'event' in message && 'payload' in message;
    return wrapped ? message.payload : message;
  }

  function onInstalled(message) {
    var p = payloadOf(message) || {};
    if (!p.id) return;
    installedModules.set(p.id, p);
    redispatch('qv:module-installed', p);
    syncVoiceButtons();
  }

  function onUninstalled(message) {
    var p = payloadOf(message) || {};
    if (!p.id) return;
    installedModules.delete(p.id);
    redispatch('qv:module-uninstalled', p);
    syncVoiceButtons();
  }

  function listenFn() {
    var api = window.__QV__;
    if (api && api.event && typeof api.event.listen === 'function') return api.event.listen.bind(api.event);
    var low = window.__QV_BRIDGE__;
    if (low && typeof low.listen === 'function') return low.listen.bind(low);
    return null;
  }

  var listen = listenFn();
  if (listen) {
    try {
      Promise.resolve(listen('qv:module-installed', onInstalled)).catch(function () {});
      Promise.resolve(listen('qv:module-uninstalled', onUninstalled)).catch(function () {});
    } catch (e) {
      // Without events the map only holds the initial listing.
    }
    bridgeInvoke('qv_module_list', {}).then(
      function (list) {
        var arr = Array.isArray(list) ? list : [];
        for (var i = 0; i < arr.length; i++) {
          if (arr[i] && arr[i].id) installedModules.set(arr[i].id, arr[i]);
        }
        syncVoiceButtons();
      },
      function () {},
    );
  }

  // ---- chat input ----
  var CHAT_INPUT_SELECTORS = [
    'textarea[data-chat-input]',
    '#chat-input',
    'textarea[name="message"]',
    'textarea[placeholder*="message" i]',
    'div[contenteditable="true"][data-chat-input]',
    'div[contenteditable="true"][role="textbox"]',
    'div[contenteditable="true"]',
    'input[type="text"][data-chat-input]',
    'input[type="text"]',
  ];

  function findChatInput() {
    for (var i = 0; i < CHAT_INPUT_SELECTORS.length; i++) {
      var el = document.querySelector(CHAT_INPUT_SELECTORS[i]);
      if (el) return el;
    }
    return null;
  }

  function joined(existing, text) {
    var sep = existing === '' || /\s$/.test(existing) ? '' : ' ';
    return existing + sep + text;
  }

  function fireInput(el) {
    try {
      el.dispatchEvent(new Event('input', { bubbles: true }));
    } catch (e) {
      // The value is in place either way.
    }
  }

  function writeChatInput(el, text) {
    if (!el || !text) return false;
    var tag = el.tagName;
    if (tag === 'TEXTAREA' || tag === 'INPUT') {
      el.value = joined(el.value || '', text);
      fireInput(el);
      el.focus();
      try {
        el.setSelectionRange(el.value.length, el.value.length);
      } catch (e) {
        // Some input types have no caret.
      }
      return true;
    }
    if (el.isContentEditable) {
      el.innerText = joined(el.innerText || '', text);
      fireInput(el);
      el.focus();
      return true;
    }
    return false;
  }

  function onVoiceClick(ev) {
    ev.preventDefault();
    ev.stopPropagation();
    if (!installedModules.has('voice')) {
      showToast('Voice module not installed.\nOpen Settings → Modules to install.', 'error');
      return;
    }
    var btn = ev.currentTarget;
    btn.style.transform = 'scale(0.95)';
    showToast('🎙 Recording… (auto-stops on silence)', 'info');
    bridgeInvoke('qv_module_call', {
      id: 'voice',
      command: 'qv_voice_transcribe',
      params: { seconds: 30, vad_enabled: true, silence_ms: 1500 },
    })
      .then(function (res) {
        var text = res && typeof res.text === 'string' ? res.text : '';
        if (text) {
          var ok = false;
          try {
            ok = writeChatInput(findChatInput(), text);
          } catch (e) {
            ok = false;
          }
          if (ok) {
            showToast('🎙 Transcript: ' + (text.length > 60 ? text.slice(0, 57) + '...' : text), 'ok');
          } else {
            try {
              if (navigator.clipboard && navigator.clipboard.writeText) {
                navigator.clipboard.writeText(text).catch(function () {});
              }
            } catch (e) {
              // Clipboard access is optional.
            }
            showToast('🎙 Transcript copied to clipboard:\n' + text.slice(0, 80), 'ok');
          }
        } else if (res && res.error) {
          showToast('Voice error: ' + res.error, 'error');
        } else {
          showToast('🎙 No speech detected', 'info');
        }
      })
      .catch(function (e) {
        showToast('Voice failed: ' + errMessage(e), 'error');
      })
      .then(function () {
        btn.style.transform = 'scale(1)';
      });
  }

  function ensureChatVoiceButton() {
    if (voiceBtn && document.contains(voiceBtn)) return;
    var on = installedModules.has('voice');
    var b = document.createElement('button');
    b.type = 'button';
    b.id = 'didideza-chat-voice-btn';
    b.setAttribute('data-module-voice-installed', on ? 'true' : 'false');
    b.setAttribute('aria-label', 'Voice input');
    b.title = 'Voice input';
    b.textContent = '🎙';
    b.style.cssText =
      'position:fixed;bottom:18px;right:18px;z-index:2147483646;width:44px;height:44px;border-radius:50%;' +
      'border:1px solid rgba(255,255,255,0.18);background:rgba(20, 20, 24, 0.92);color:#f5f5f7;' +
      'font-size:20px;line-height:1;cursor:pointer;box-shadow:0 4px 14px rgba(0,0,0,0.45);' +
      'backdrop-filter:blur(6px);-webkit-backdrop-filter:blur(6px);transition:transform 0.12s ease, background 0.12s ease;';
    if (on) {
      b.style.opacity = '1';
      b.style.cursor = 'pointer';
      b.style.pointerEvents = 'auto';
      b.title = 'Voice input (click to record)';
      b.addEventListener('mouseenter', function () {
        b.style.background = 'rgba(40, 40, 48, 0.95)';
      });
      b.addEventListener('mouseleave', function () {
        b.style.background = 'rgba(20, 20, 24, 0.92)';
      });
    } else {
      b.style.opacity = '0.4';
      b.style.cursor = 'not-allowed';
      b.style.pointerEvents = 'none';
      b.title = 'Voice module not installed — open Settings → Modules to install';
    }
    b.addEventListener('click', onVoiceClick);
    (document.body || document.documentElement).appendChild(b);
    voiceBtn = b;
  }

  // ---- the way back to the dashboard ----
  function onPillClick() {
    var first = resolveInvoke();
    if (!first) {
      showToast(
        '[qv-bridge] no command-call function found in this page\n' +
          '__QV__ = ' + typeof window.__QV__ + '\n' +
          '__QV_BRIDGE__ = ' + typeof window.__QV_BRIDGE__ + '\n' +
          'host = ' + (window.location ? window.location.host : ''),
        'error',
      );
      return;
    }
    showToast('[qv-bridge] click → ' + first.label, 'info');
    bridgeInvokeVia(first, 'didideza_back_to_dashboard', {}).then(
      function (r) {
        showToast('[qv-bridge] ' + (r.fallback ? 'OK via fallback ' : 'OK via ') + r.path.label, 'ok');
      },
      function (e) {
        showToast('[qv-bridge] ALL invoke paths failed.\nFirst error: ' + errMessage(e), 'error');
      },
    );
  }

  function showOverlay() {
    if (document.getElementById('__qv-back-overlay')) return;
    var pill = document.createElement('div');
    pill.id = '__qv-back-overlay';
    pill.setAttribute('role', 'button');
    pill.setAttribute('aria-label', 'Back to Quorvane dashboard');
    pill.title = 'Back to Quorvane dashboard';
    var arrow = document.createElement('span');
    arrow.textContent = '←';
    arrow.style.cssText = 'font-size:15px;line-height:1;';
    var label = document.createElement('span');
    label.textContent = 'Dashboard';
    pill.appendChild(arrow);
    pill.appendChild(label);
    pill.style.cssText =
      'position:fixed;top:12px;left:12px;z-index:2147483647;display:inline-flex;align-items:center;gap:6px;' +
      'padding:8px 14px;border-radius:999px;background:rgba(20, 20, 24, 0.85);color:#f5f5f7;' +
      'font:600 13px/1 system-ui, -apple-system, "Segoe UI", sans-serif;cursor:pointer;user-select:none;' +
      '-webkit-user-select:none;box-shadow:0 4px 14px rgba(0,0,0,0.35);backdrop-filter:blur(6px);' +
      '-webkit-backdrop-filter:blur(6px);transition:transform 0.15s ease, background 0.15s ease;';
    pill.addEventListener('mouseenter', function () {
      pill.style.background = 'rgba(40, 40, 48, 0.95)';
      pill.style.transform = 'translateY(-1px)';
    });
    pill.addEventListener('mouseleave', function () {
      pill.style.background = 'rgba(20, 20, 24, 0.85)';
      pill.style.transform = 'translateY(0)';
    });
    pill.addEventListener('click', onPillClick);
    (document.body || document.documentElement).appendChild(pill);
  }

  function removeOverlay() {
    var el = document.getElementById('__qv-back-overlay');
    if (el) el.remove();
  }

  function syncOverlay() {
    if (isChatPage()) showOverlay();
    else removeOverlay();
  }

  setInterval(function () {
    if (voiceBtn && document.contains(voiceBtn)) {
      var v = voiceState();
      if (voiceBtn.getAttribute('data-module-voice-installed') !== v) voiceBtn.setAttribute('data-module-voice-installed', v);
    }
  }, 1000);

  setInterval(function () {
    if (isChatPage()) ensureChatVoiceButton();
    else if (voiceBtn && document.contains(voiceBtn)) {
      voiceBtn.remove();
      voiceBtn = null;
    }
  }, 250);

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', syncOverlay, { once: true });
  else syncOverlay();
  setInterval(syncOverlay, 250);
})();
