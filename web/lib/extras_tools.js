// The companion command-line tools that users install beside the application.
export const EXTRAS_TOOLS = [
  { name: 'qv-doctor', icon: '🩺', blurb: 'Check that your Quorvane install is healthy — config, paths, dependencies, network.', tags: ['diagnostics', 'first run'] },
  { name: 'qv-stats', icon: '📊', blurb: 'Show usage statistics from local session history — token counts, top models, peak hours.', tags: ['analytics', 'history'] },
  { name: 'qv-cost', icon: '💵', blurb: 'Token cost analytics from local history. Per-day, per-model, per-session dollar estimates.', tags: ['analytics', 'billing'] },
  { name: 'qv-diff', icon: '🔍', blurb: 'Diff history entries, configs, or snapshots. Useful to see what changed between sessions.', tags: ['history', 'compare'] },
  { name: 'qv-export', icon: '📤', blurb: 'Render session history to shareable formats — Markdown, HTML, JSON.', tags: ['history', 'share'] },
  { name: 'qv-share', icon: '🤝', blurb: 'Bundle a session snapshot for sharing with collaborators. Produces a .qvsnap file.', tags: ['share', 'snapshot'] },
  { name: 'qv-restore', icon: '📥', blurb: 'Import a .qvsnap bundle as a local snapshot. Inverse of qv-share.', tags: ['share', 'snapshot'] },
  { name: 'qv-template', icon: '🧱', blurb: 'Scaffold a new project from a built-in or custom template — Python, a desktop web-view app, an MCP server, etc.', tags: ['scaffold', 'new project'] },
  { name: 'qv-bench', icon: '⏱️', blurb: 'Benchmark prompt latency against local models. Stub in v0.3 — full impl in a later week.', tags: ['benchmark', 'latency'] },
  { name: 'qv-config', icon: '⚙️', blurb: 'Interactive config generator. Walks you through the most useful extras.json settings.', tags: ['config', 'setup'] },
];

export function detectPlatform() {
  if (typeof navigator === 'undefined' || !navigator) return 'linux';
  const ua = String(navigator.userAgent || '');
  if (/windows/i.test(ua)) return 'windows';
  if (/mac/i.test(ua)) return 'mac';
  return 'linux';
}

export function platformShell() {
  return detectPlatform() === 'windows' ? 'cmd' : 'bash';
}
