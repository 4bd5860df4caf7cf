// Start-up: sign-in check, first page, and the globals the interface exposes.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { ISSUE_TRACKER_URL } from '../lib/constants.js';
import { escapeHtml } from '../lib/escape.js';
import { errorText, installQV } from '../lib/errors.js';
import { loginEndpoint } from '../lib/host.js';
import { countText } from '../lib/format.js';
import { disableCommandPalette, enableCommandPalette } from '../lib/command_palette.js';
import { initModuleRuntime, reapplyUiHooks } from '../lib/modules_runtime.js';
import { toast } from '../lib/toast.js';
import { canNavigate, dashboardProps, navigate } from './navigation.js';
import { mountPage, setAuthenticated } from './page_registry.js';

export const AUTO_OPEN = /qvAutoOpen=(secrets|attach)\b/;

export function showFatal(root, text) {
  root.innerHTML = `<div class="fatal"><h1>Quorvane encountered a problem</h1><pre>${escapeHtml(text)}</pre>
<p>Please restart the app. If this keeps happening, file an issue at <a href="${escapeHtml(ISSUE_TRACKER_URL)}" target="_blank" rel="noopener">${escapeHtml(ISSUE_TRACKER_URL)}</a></p></div>`;
}

export async function promptPendingArtifacts(options = {}) {
  let list = [];
  try {
    const ans = await invoke(COMMANDS.qv_agent_pending_artifacts, {});
    list = ans && Array.isArray(ans.artifacts) ? ans.artifacts : [];
  } catch {
    list = [];
  }
  if (!list.length) return 0;
  const n = list.length;
  const text = `${countText(n, 'agent result')} ${n === 1 ? 'is' : 'are'} ready to download`;
  const view = typeof options.onView === 'function' ? { actionLabel: 'View results', action: () => options.onView(list) } : {};
  toast(text, { kind: 'info', duration: 9000, ...view });
  return n;
}

function startArtifactPrompt() {
  // The way to the results is offered only once the agents page is part of the build.
  const onView = canNavigate('agent-tasks')
    ? () => {
        try {
          navigate('agent-tasks');
        } catch (e) {
          console.error('[artifact-prompt] navigate failed', e);
        }
      }
    : undefined;
  promptPendingArtifacts({ onView }).catch((e) => console.error('[artifact-prompt] failed', e));
}

export function installGlobals(root) {
  window.__qv_mountLogin = (options) => {
    setAuthenticated(false);
    disableCommandPalette();
    const endpoint = options && typeof options.endpoint === 'string' && options.endpoint ? options.endpoint : loginEndpoint();
    mountPage('login', root, {
      endpoint,
      onSuccess: () => {
        setAuthenticated(true);
        enableCommandPalette();
        mountPage('dashboard', root, dashboardProps());
        startArtifactPrompt();
      },
    });
  };
  window.__qv_openSecretsDebug = () => mountPage('secrets-debug', root, { onBackToDashboard: () => navigate('dashboard') });
  installQV();
}

export async function boot(root) {
  await initModuleRuntime();
  window.__QV_REAPPLY_UI_HOOKS__ = reapplyUiHooks;
  let report;
  try {
    report = await invoke(COMMANDS.first_run_report, {});
  } catch (e) {
    showFatal(root, `Could not check QV status: ${errorText(e)}\n\nTry restarting QV.`);
    return;
  }
  if (report && report.needs_vora_login === true) {
    setAuthenticated(false);
    disableCommandPalette();
    window.__qv_mountLogin();
    return;
  }
  setAuthenticated(true);
  enableCommandPalette();
  const m = AUTO_OPEN.exec(window.location.hash || '');
  if (m && canNavigate('terminal')) navigate('terminal', { autoOpenOverlay: m[1] });
  else mountPage('dashboard', root, dashboardProps());
  startArtifactPrompt();
}
