#pragma once
// The two halves of the command bridge, injected into the top document of every page.
//
// PAGE_BRIDGE runs in the page's own world and gives it window.__QV_BRIDGE__. It cannot talk to
// the native side itself: it hands each call to STAMP_BRIDGE through a DOM event (a message
// event: the text as its data and the call's number as its event id, so that neither side
// joins or cuts a string). STAMP_BRIDGE
// runs in a separate script world that the page's scripts cannot reach; it reads its own
// document's address at the moment the call is made and posts call and address to the native
// side, whose reply comes back to that very document. So a page cannot claim another
// address, and a call sent just before a navigation is judged by the document that sent it.

#include <string_view>

namespace qv::shell::gtk {

inline constexpr std::string_view BRIDGE_WORLD = "qv-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "qv";

inline constexpr std::string_view PAGE_BRIDGE = R"JS((function () {
  'use strict';
  if (window.__QV_BRIDGE__) return;
  const CALL = '__qv_bridge_call', REPLY = '__qv_bridge_reply', EVENT = '__qv_bridge_event';
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let seq = 0;
  doc.addEventListener(REPLY, function (e) {
    if (typeof e.data !== 'string') return;
    const id = Number(e.lastEventId);
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let m;
    try { m = JSON.parse(e.data); } catch (_) { p.reject('bad reply from the shell'); return; }
    if (Object.prototype.hasOwnProperty.call(m, 'ok')) p.resolve(m.ok); else p.reject(m.err);
  });
  doc.addEventListener(EVENT, function (e) {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const set = listeners.get(m.event);
    if (!set) return;
    for (const cb of Array.from(set.values())) {
      try { cb({ event: m.event, payload: m.payload }); } catch (err) { setTimeout(function () { throw err; }); }
    }
  });
  function send(body) {
    const id = ++seq;
    let text;
    try { text = JSON.stringify(body); } catch (err) { return Promise.reject(String(err && err.message || err)); }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      doc.dispatchEvent(new MessageEvent(CALL, { data: text, lastEventId: String(id) }));
    });
  }
  let listenerSeq = 0;
  const bridge = {
    invoke: function (cmd, args) {
      return send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: function (event, cb) {
      const name = String(event);
      if (typeof cb !== 'function') throw new TypeError('listen needs a callback');
      const key = ++listenerSeq;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(key, cb);
      return function unlisten() {
        const set = listeners.get(name);
        if (set) { set.delete(key); if (set.size === 0) listeners.delete(name); }
      };
    },
    emit: function (event, payload) {
      return send({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload });
    }
  };
  Object.freeze(bridge);
  Object.defineProperty(window, '__QV_BRIDGE__', { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";

inline constexpr std::string_view STAMP_BRIDGE = R"JS((function () {
  'use strict';
  const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  if (!mh) return;
  const doc = document;
  const loc = window.location;
  function answer(id, text) {
    doc.dispatchEvent(new MessageEvent('__qv_bridge_reply', { data: text, lastEventId: id }));
  }
  doc.addEventListener('__qv_bridge_call', function (e) {
    const text = e.data, id = e.lastEventId;
    if (typeof text !== 'string' || typeof id !== 'string' || !/^[0-9]{1,16}$/.test(id)) return;
    // The address is read here and now, in this world: the page cannot change what it says.
    // It travels beside the page's text, never inside it.
    mh.postMessage([loc.href, text]).then(function (text) {
      answer(id, typeof text === 'string' ? text : '{"err":"bad reply from the shell"}');
    }, function (err) {
      answer(id, JSON.stringify({ err: String(err && err.message || err) }));
    });
  }, true);
  Object.defineProperty(window, '__qvDeliver', {
    value: function (origin, text) {
      if ((loc.protocol + '//' + loc.host).toLowerCase() !== origin) return;
      doc.dispatchEvent(new CustomEvent('__qv_bridge_event', { detail: text }));
    }
  });
})();
)JS";

} // namespace qv::shell::gtk
