// The provider keys page: bring-your-own API keys, one card per provider; a stored key is never shown.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { escapeHtml } from '../lib/escape.js';
import { errorText } from '../lib/errors.js';

const where = (site) => `Get a key from ${site}.`;
const starts = (prefix) => `Keys start with <code>${prefix}</code>. `;

// id, label, icon, variable, help, placeholder, hint (markup), key page, base address field.
export const PROVIDERS = [
  ['openai', 'OpenAI', '🟢', 'OPENAI_API_KEY', 'Powers GPT-5.3, o3, o4, and the Codex line.', 'sk-…', starts('sk-') + where('the OpenAI platform console'), 'https://platform.openai.com/api-keys'],
  ['anthropic', 'Anthropic', '🟣', 'ANTHROPIC_API_KEY', 'Powers Claude Opus 4.5, Sonnet 4.5, Haiku 4.5.', 'sk-ant-…', starts('sk-ant-') + where('the Anthropic console'), 'https://console.anthropic.com/settings/keys'],
  ['ollama-cloud', 'Ollama Cloud', '🦙', 'OLLAMA_API_KEY', 'Hosted open models (kimi, glm, qwen, deepseek, nemotron) through Ollama\'s hosted service. The free tier works.', 'your Ollama Cloud key (any value works for local Ollama)', `${where('your Ollama account settings')} For local Ollama (127.0.0.1:11434), any non-empty value works.`, 'https://ollama.com/settings/keys', true],
  ['mistral', 'Mistral', '🌀', 'MISTRAL_API_KEY', 'Mistral Large, Codestral, Pixtral.', 'your Mistral API key', where('the Mistral console'), 'https://console.mistral.ai/api-keys'],
  ['cohere', 'Cohere', '🔷', 'COHERE_API_KEY', 'Command R+, Embed v3.', 'your Cohere API key', where('the Cohere dashboard'), 'https://dashboard.cohere.com/api-keys'],
  ['openrouter', 'OpenRouter', '🔀', 'OPENROUTER_API_KEY', 'Single key, every model. Great for power users.', 'sk-or-…', starts('sk-or-') + where('OpenRouter\'s key page'), 'https://openrouter.ai/keys'],
  ['groq', 'Groq', '⚡', 'GROQ_API_KEY', 'Ultra-fast Llama / Mixtral inference.', 'gsk_…', starts('gsk_') + where('the Groq console'), 'https://console.groq.com/keys'],
  ['together', 'Together AI', '🤝', 'TOGETHER_API_KEY', 'Open-source models at low cost.', 'your Together API key', where('your Together AI settings'), 'https://api.together.ai/settings/api-keys'],
  ['xai', 'xAI (Grok)', '𝕏', 'XAI_API_KEY', 'Grok 2, Grok 2 Vision.', 'xai-…', where('the xAI console'), 'https://console.x.ai/'],
  ['google', 'Google AI', '🔴', 'GOOGLE_API_KEY', 'Gemini 2.5 Pro / Flash via Google AI Studio.', 'AIza…', where('Google AI Studio'), 'https://aistudio.google.com/app/apikey'],
  ['voyage', 'Voyage AI', '🧭', 'VOYAGE_API_KEY', 'Embeddings (good for retrieval).', 'pa-…', where('the Voyage AI dashboard'), 'https://dash.voyageai.com/api-keys'],
  ['deepgram', 'Deepgram', '🎙️', 'DEEPGRAM_API_KEY', 'Speech-to-text (used by Voice module).', 'your Deepgram API key', where('the Deepgram console'), 'https://console.deepgram.com/'],
  ['elevenlabs', 'ElevenLabs', '🔊', 'ELEVENLABS_API_KEY', 'Premium TTS voices.', 'your ElevenLabs API key', where('your ElevenLabs profile'), 'https://elevenlabs.io/app/settings/api-keys'],
].map(([id, label, icon, envVar, help, placeholder, hint, keyPage, baseUrl = false]) => ({ id, label, icon, envVar, help, placeholder, hint, keyPage, baseUrl }));

const RED = '#dc2626';
const GREEN = '#059669';

function card(p, s) {
  const set = !!(s && s.is_set);
  const pill = set
    ? `<span class="pk-pill pk-pill-ok" title="${escapeHtml(`Stored in vault as ${s.env_var} (${s.value_len} chars)`)}">✓ Set</span>`
    : '<span class="pk-pill pk-pill-none">Not set</span>';
  const base = p.baseUrl
    ? `<label>Base URL (optional — leave blank for default) <input type="text" class="pk-base-url" placeholder="https://ollama.com/v1 (or http://localhost:11434/v1)" value="${escapeHtml((s && s.base_url) || '')}" autocomplete="off" spellcheck="false"></label>`
    : '';
  return `<div class="pk-card" data-provider="${p.id}">
<div class="pk-card-head"><span class="pk-icon">${p.icon}</span> <strong>${p.label}</strong> <span class="muted">${p.envVar}</span> ${pill}</div>
<p class="pk-help">${p.help}</p>
<label>API key</label><div class="pk-key-row"><input type="password" class="pk-key-input" placeholder="${escapeHtml(p.placeholder)}" autocomplete="off" spellcheck="false" autocapitalize="off">
<button type="button" class="pk-toggle-visibility" title="Show / hide key">👁</button></div>
<div class="pk-hint muted">${p.hint} <a href="${p.keyPage}" target="_blank" rel="noopener noreferrer">Get one →</a></div>
${base}
<div class="pk-actions"><button type="button" class="settings-button primary pk-save">${set ? 'Update key' : 'Save key'}</button>${set ? ' <button type="button" class="link-button pk-clear">Remove</button>' : ''}</div>
<div class="pk-status"></div></div>`;
}

function layout() {
  return `<div class="provider-keys-page">
<header><button type="button" id="pk-back-btn" title="Back to dashboard" aria-label="Back">←</button> <h1>🔑 Provider Keys</h1>
<span class="badge-ok" title="Keys are stored AES-256-GCM in the local vault, set in Quorvane's process environment so the gateway's runtime can use them, and never leave this machine.">🔒 Encrypted at rest</span></header>
<p><strong>Bring your own API key</strong> for any provider below. Once saved, Quorvane will route requests for that provider through your account instead of VORA's billing. Keys are stored encrypted in the local vault and never sent to VORA.</p>
<p class="muted">You can mix and match — use VORA for the default chat, your own OpenAI key for code generation, your own Ollama Cloud key for open models. Each provider's requests go to whichever account owns the key.</p>
<div id="pk-list">Loading…</div>
<p class="muted"><strong>How this works:</strong> saving writes the key to the encrypted local vault and sets the matching environment variable (OPENAI_API_KEY, ANTHROPIC_API_KEY, …) in Quorvane's process. The gateway's runtime reads that variable when it sends a request, and restarting Quorvane restores the variables from the vault.
<strong>Tip:</strong> if you only run a local Ollama (127.0.0.1:11434), set OLLAMA_API_KEY to any non-empty value; Ollama Cloud needs the real key from Ollama's site.</p>
</div>`;
}

export const providerKeysPage = {
  label: 'Provider Keys',
  icon: '🔑',
  requiresAuth: true,
  mount(root, props = {}) {
    const back = props && typeof props.onBackToDashboard === 'function' ? props.onBackToDashboard : () => {};
    root.innerHTML = layout();
    root.querySelector('#pk-back-btn').addEventListener('click', () => back());
    const list = root.querySelector('#pk-list');

    // A reload after a save or removal keeps the cards (and that card's status) until the new list is drawn.
    const load = async () => {
      if (!list.querySelector('.pk-card')) list.textContent = 'Loading…';
      let summaries;
      try {
        summaries = await invoke(COMMANDS.qv_list_provider_keys, {});
      } catch (e) {
        list.innerHTML = `<span class="err">${escapeHtml(`Failed to load provider keys: ${errorText(e)}`)}</span>`;
        return;
      }
      const by = new Map((Array.isArray(summaries) ? summaries : []).map((s) => [s.provider_id, s]));
      list.innerHTML = PROVIDERS.map((p) => card(p, by.get(p.id))).join('');
      for (const p of PROVIDERS) wire(list.querySelector(`.pk-card[data-provider="${p.id}"]`), p);
    };

    const wire = (el, p) => {
      const key = el.querySelector('.pk-key-input');
      const status = el.querySelector('.pk-status');
      const say = (text, colour = '') => {
        status.textContent = text;
        status.style.color = colour;
      };
      el.querySelector('.pk-toggle-visibility').addEventListener('click', () => {
        key.type = key.type === 'password' ? 'text' : 'password';
      });
      el.querySelector('.pk-save').addEventListener('click', async () => {
        const apiKey = key.value.trim();
        const baseField = el.querySelector('.pk-base-url');
        const base = baseField ? baseField.value.trim() : '';
        if (apiKey === '') {
          say('❌ API key cannot be empty', RED);
          return;
        }
        say('Saving…');
        try {
          const ans = await invoke(COMMANDS.qv_set_provider_key, { providerId: p.id, apiKey, baseUrl: base === '' ? null : base });
          key.value = '';
          say(`✅ Saved as ${ans && ans.env_var} (${ans && ans.summary ? ans.summary.value_len : '?'} chars).`, GREEN);
          load();
        } catch (e) {
          say(`❌ ${errorText(e)}`, RED);
        }
      });
      const clear = el.querySelector('.pk-clear');
      if (clear) {
        clear.addEventListener('click', async () => {
          if (!window.confirm(`Remove your ${p.label} API key?\n\nFuture requests will fall back to VORA's default routing.`)) return;
          say('Removing…');
          try {
            await invoke(COMMANDS.qv_clear_provider_key, { providerId: p.id });
            say('✅ Removed.', GREEN);
            load();
          } catch (e) {
            say(`❌ ${errorText(e)}`, RED);
          }
        });
      }
    };
    load();
  },
  unmount() {},
};

export const pages = { 'provider-keys': providerKeysPage };
