// Page definitions under string ids, the signed-in flag and the current page.
const pages = new Map();
let authenticated = false;
let current = { id: null, def: null };

export function register(id, def) {
  if (typeof id !== 'string' || id === '') throw new Error('page_registry.register: id must be a non-empty string');
  if (!def || typeof def.mount !== 'function') {
    throw new Error(`page_registry.register('${id}'): def.mount must be a function`);
  }
  pages.set(id, { unmount() {}, label: id, icon: null, requiresAuth: true, ...def });
}

// A page whose module is not loaded yet: `load()` loads it once and registers its real
// definition under `id`; the stand-in mounts that one when it arrives, unless it was unmounted
// or mounted again meanwhile. Until then the root keeps what it shows.
export function registerLazy(id, load) {
  let pending = null;
  let shown = null;
  register(id, {
    standIn: true,
    mount(root, props) {
      const ticket = (pending = {});
      load().then(
        () => {
          if (pending !== ticket) return;
          pending = null;
          const def = pages.get(id);
          if (def.standIn) {
            console.error(`[page_registry] the module of '${id}' does not register it`);
            return;
          }
          try {
            def.mount(root, props);
            shown = def;
          } catch (e) {
            console.error(`[page_registry] mount('${id}') threw:`, e);
          }
          reapplyHooks();
        },
        (e) => {
          if (pending !== ticket) return;
          pending = null;
          console.error(`[page_registry] page '${id}' did not load:`, e);
          root.textContent = `This page could not be loaded: ${e && e.message ? e.message : e}`;
        },
      );
    },
    unmount() {
      pending = null;
      if (shown) shown.unmount();
      shown = null;
    },
  });
}

function reapplyHooks() {
  if (typeof window.__QV_REAPPLY_UI_HOOKS__ === 'function') {
    try {
      window.__QV_REAPPLY_UI_HOOKS__();
    } catch (e) {
      console.warn('[page_registry] reapply ui hooks failed:', e);
    }
  }
}

export function isRegistered(id) {
  return pages.has(id);
}

export function getPage(id) {
  return pages.get(id) || null;
}

export function setAuthenticated(flag) {
  authenticated = !!flag;
}

export function isAuthenticated() {
  return authenticated;
}

export function currentPageId() {
  return current.id;
}

export function unmountCurrentPage() {
  if (!current.def) return;
  const { id, def } = current;
  try {
    def.unmount();
  } catch (e) {
    console.error(`[page_registry] unmount('${id}') threw:`, e);
  }
  current = { id: null, def: null };
}

export function mountPage(id, root, props = {}) {
  const def = pages.get(id);
  if (!def) {
    console.error(`[page_registry] no page registered for id '${id}'`);
    return false;
  }
  const p = props || {};
  if (def.requiresAuth && !authenticated) {
    const handler = typeof p.onNeedsLogin === 'function' ? p.onNeedsLogin : window.__qv_mountLogin;
    if (typeof handler === 'function') {
      console.warn(`[page_registry] auth gate: blocking mount('${id}') — bouncing to login`);
      try {
        handler();
      } catch (e) {
        console.error(`[page_registry] onNeedsLogin threw for '${id}':`, e);
      }
    } else {
      console.error(`[page_registry] auth gate: '${id}' requires auth but no onNeedsLogin available`);
    }
    return false;
  }
  if (current.def && current.id !== id) unmountCurrentPage();
  try {
    def.mount(root, p);
  } catch (e) {
    console.error(`[page_registry] mount('${id}') threw:`, e);
    current = { id: null, def: null };
    return false;
  }
  current = { id, def };
  reapplyHooks();
  return true;
}
