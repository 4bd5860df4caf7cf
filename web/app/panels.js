// Panels that other parts of the interface mount into a page's slot, by name. A page asks for
// a panel when it draws; a panel that is not part of the build is simply absent.
const panels = new Map();

export function registerPanel(name, mount) {
  if (typeof mount !== 'function') throw new Error(`registerPanel('${name}'): mount must be a function`);
  panels.set(name, mount);
}

export function panelMount(name) {
  return panels.get(name) || null;
}

export const MOBILE_PAIRING_PANEL = 'mobile-pairing';
