// Calendar: the account calendar as a month grid and the selected day's agenda, an event
// editor, a free-slot search and the agent tasks that events can start. Every outside text
// goes in as text; a cloud colour is used only when it is a plain hex colour.
import { invoke } from '../lib/bridge.js';
import { COMMANDS } from 'qv:commands';
import { buildElement, newUuid } from '../lib/dom.js';
import { errorText, logError } from '../lib/errors.js';
import { formatDate } from '../lib/format.js';
import { bounceIfAuthError, toast } from '../lib/toast.js';

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
export const FALLBACK_COLOURS = ['#4f8cff', '#e8734a', '#3fb950', '#d29922', '#a371f7', '#db61a2'];
const NO_CATEGORY_COLOUR = '#5a6270';
const PROMPT_PLACEHOLDER = "e.g. Review today's appointments and draft a short summary.";
const UNAVAILABLE = 'Scheduled agents are unavailable right now.';

const pad = (n) => String(n).padStart(2, '0');
export const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const utcText = (d) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;

export function isHexColour(value) {
  return typeof value === 'string' && /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(value);
}

export function parseTime(text) {
  if (typeof text !== 'string' || !text) return null;
  const zoned = /(?:[zZ]|[+-]\d\d:?\d\d)$/.test(text);
  const d = new Date(zoned ? text : `${text.replace(' ', 'T')}Z`);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function clockText(text) {
  const d = parseTime(text);
  if (!d) return String(text ?? '');
  const h = d.getHours() % 12 || 12;
  return `${h}:${pad(d.getMinutes())} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

export function eventColour(ev, categories) {
  if (isHexColour(ev.category_color)) return ev.category_color;
  const cat = (categories || []).find((c) => c.id === ev.category_id);
  if (cat && isHexColour(cat.color)) return cat.color;
  if (ev.category_id === null || ev.category_id === undefined) return NO_CATEGORY_COLOUR;
  return FALLBACK_COLOURS[Math.abs(Number(ev.category_id)) % 6] || NO_CATEGORY_COLOUR;
}

function localZone() {
  try {
    const z = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (z) return z;
  } catch {
    // Falls back below.
  }
  console.warn('[calendar] timezone unavailable, falling back to UTC');
  return 'UTC';
}

const timeLine = (ev) => {
  if (ev.all_day) return 'All day';
  const s = clockText(ev.start_at);
  const e = clockText(ev.end_at);
  return ev.end_at && e !== s ? `${s} – ${e}` : s;
};

function newDraft(day) {
  return { id: null, title: '', date: day, start_time: '09:00', end_time: '10:00', all_day: false, location: '', category_id: null,
    calendar_id: null, reminder_minutes: 0, description: '', agent_task_id: null, agent_enabled: false,
    start_at: `${day}T09:00:00`, end_at: `${day}T10:00:00`, tz_name: localZone(), agent_name: '', agent_prompt: '' };
}

function draftFrom(ev, fallbackDay) {
  const s = parseTime(ev.start_at);
  const e = parseTime(ev.end_at);
  const hm = (d, f) => (d ? `${pad(d.getHours())}:${pad(d.getMinutes())}` : f);
  return { id: ev.id, title: ev.title || '', date: s ? dayKey(s) : fallbackDay, start_time: hm(s, '09:00'), end_time: hm(e, '10:00'),
    all_day: !!ev.all_day, location: ev.location || '', category_id: ev.category_id ?? null, calendar_id: ev.calendar_id ?? null,
    reminder_minutes: ev.reminder_minutes ?? 0, description: ev.description || '', agent_task_id: ev.agent_task_id ?? null,
    agent_enabled: !!ev.agent_enabled, start_at: ev.start_at, end_at: ev.end_at, tz_name: localZone(), agent_name: '', agent_prompt: '' };
}

const normTime = (t, fallbackHour) => {
  const [h, m] = String(t || '').split(':');
  return `${pad(Number(h || fallbackHour) || 0)}:${pad(Number(m || 0) || 0)}`;
};

export const calendarPage = {
  label: 'Calendar',
  icon: '📅',
  requiresAuth: true,
  mount(root, props = {}) {
    const today = new Date();
    const s = {
      year: today.getFullYear(), month: today.getMonth(), selected: dayKey(today),
      events: [], categories: [], calendars: [], agentTasks: [], agentsUnavailable: false, calendarFilter: null,
      loading: true, loadError: null, creatingTask: false, boxName: '', boxPrompt: '', editor: null,
      freeSlots: [], caveats: [], slotsLoading: false, slotsError: null, slotsSearched: false, left: false,
    };
    page.current = s;
    const live = () => !s.left && page.current === s;
    const auth = (e) => bounceIfAuthError(e, props.onNeedsLogin);

    const loadEvents = async () => {
      s.loading = true;
      s.loadError = null;
      draw();
      const start = new Date(s.year, s.month - 1, 1);
      const end = new Date(s.year, s.month + 2, 1);
      try {
        const list = await invoke(COMMANDS.qv_calendar_list_events, { start: utcText(start), end: utcText(end), calendarId: s.calendarFilter });
        if (!live()) return;
        s.events = Array.isArray(list) ? list : [];
        s.loading = false;
      } catch (e) {
        if (!live() || auth(e)) return;
        s.loading = false;
        s.loadError = errorText(e);
        console.error('[calendar] loadEvents failed:', e);
      }
      draw();
    };

    const loadAgentTasks = async () => {
      try {
        const list = await invoke(COMMANDS.qv_agent_task_list, {});
        s.agentTasks = Array.isArray(list) ? list : Array.isArray(list?.tasks) ? list.tasks : [];
        s.agentsUnavailable = false;
      } catch (e) {
        if (auth(e)) return;
        logError(e, { page: 'calendar', op: 'loadAgentTasks' });
        s.agentTasks = [];
        s.agentsUnavailable = true;
      }
    };

    const loadReference = async () => {
      try {
        const [cats, cals] = await Promise.all([invoke(COMMANDS.qv_calendar_list_categories, {}), invoke(COMMANDS.qv_calendar_list_calendars, {})]);
        s.categories = Array.isArray(cats) ? cats : [];
        s.calendars = Array.isArray(cals) ? cals : [];
      } catch (e) {
        if (!auth(e)) console.warn('[calendar] reference data failed:', e);
      }
      await loadAgentTasks();
    };

    const createTask = async (name, prompt, inEditor) => {
      const args = { name, prompt, description: null, model_id: null, tool_execution: 'server', notify: 'workspace', priority: 'medium',
        enabled: true, local_id: newUuid() };
      const result = await invoke(COMMANDS.qv_agent_task_create, { args });
      const id = result?.id ?? result?.task_id;
      if (id === undefined || id === null) throw new Error(inEditor ? 'Agent created but VORA did not return its id.' : 'Task created but VORA did not return its id.');
      return Number(id);
    };

    // ----- drawing -----------------------------------------------------------------------
    const el = buildElement;
    const button = (text, onClick, attrs = {}) => {
      const b = el('button', { type: 'button', ...attrs }, text);
      b.addEventListener('click', onClick);
      return b;
    };
    const dayEvents = (key) =>
      s.events.filter((ev) => {
        const d = parseTime(ev.start_at);
        return d && dayKey(d) === key;
      });

    const toolbar = () => {
      const parts = [button('← Dashboard', () => props.onBackToDashboard && props.onBackToDashboard(), { class: 'link-button' }), el('h2', {}, '📅 Calendar')];
      if (s.calendars.length) {
        const select = el('select', { id: 'qv-cal-filter-calendar' }, [el('option', { value: '' }, 'All calendars'),
          ...s.calendars.map((c) => el('option', { value: String(c.id) }, c.name))]);
        select.value = s.calendarFilter === null ? '' : String(s.calendarFilter);
        select.addEventListener('change', () => {
          s.calendarFilter = select.value === '' ? null : Number(select.value);
          loadEvents();
        });
        parts.push(select);
      }
      parts.push(button('Today', () => {
        const t = new Date();
        s.year = t.getFullYear();
        s.month = t.getMonth();
        s.selected = dayKey(t);
        loadEvents();
      }, { class: 'qv-cal-today' }));
      return el('div', { class: 'qv-cal-toolbar' }, parts);
    };

    const dot = (ev) => {
      const d = el('span', { class: 'qv-cal-dot' });
      d.style.backgroundColor = eventColour(ev, s.categories);
      return d;
    };

    const grid = () => {
      const first = new Date(s.year, s.month, 1);
      const start = new Date(s.year, s.month, 1 - first.getDay());
      const cells = [];
      const todayKey = dayKey(new Date());
      for (let i = 0; i < 42; i++) {
        const d = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
        const key = dayKey(d);
        const evs = dayEvents(key);
        const cls = ['qv-cal-cell', d.getMonth() !== s.month && 'is-outside', key === s.selected && 'is-selected', key === todayKey && 'is-today'].filter(Boolean).join(' ');
        const dots = evs.slice(0, 3).map(dot);
        if (evs.length > 3) dots.push(el('span', { class: 'qv-cal-more' }, `+${evs.length - 3}`));
        cells.push(button([el('span', { class: 'qv-cal-daynum' }, String(d.getDate())), el('span', { class: 'qv-cal-dots' }, dots)], () => {
          s.selected = key;
          draw();
        }, { class: cls, 'data-day': key }));
      }
      const shift = (n) => {
        const d = new Date(s.year, s.month + n, 1);
        s.year = d.getFullYear();
        s.month = d.getMonth();
        loadEvents();
      };
      return el('div', { class: 'qv-cal-month' }, [
        el('div', { class: 'qv-cal-month-head' }, [button('‹', () => shift(-1), { 'aria-label': 'Previous month', class: 'qv-cal-prev' }),
          el('span', { class: 'qv-cal-month-title' }, `${MONTHS[s.month]} ${s.year}`), button('›', () => shift(1), { 'aria-label': 'Next month', class: 'qv-cal-next' })]),
        el('div', { class: 'qv-cal-weekdays' }, WEEKDAYS.map((w) => el('span', {}, w))),
        el('div', { class: 'qv-cal-grid' }, cells),
      ]);
    };

    const dayTitle = () => {
      const [y, m, d] = s.selected.split('-').map(Number);
      const day = new Date(y, m - 1, d);
      const t = new Date();
      const offset = Math.round((day - new Date(t.getFullYear(), t.getMonth(), t.getDate())) / 86400000);
      if (offset === 0) return 'Today';
      if (offset === 1) return 'Tomorrow';
      if (offset === -1) return 'Yesterday';
      const opts = { weekday: 'long', month: 'long', day: 'numeric' };
      if (y !== t.getFullYear()) opts.year = 'numeric';
      return formatDate(day, opts);
    };

    const deleteEvent = async (id) => {
      if (!window.confirm('Delete this event?')) return;
      try {
        await invoke(COMMANDS.qv_calendar_delete_event, { eventId: Number(id) });
        toast('Event deleted.', { kind: 'success' });
        s.editor = null;
        loadEvents();
      } catch (e) {
        if (!auth(e)) toast(`Could not delete event: ${errorText(e)}`, { kind: 'error' });
      }
    };

    const agenda = () => {
      let body;
      if (s.loading) body = el('div', { class: 'muted' }, 'Loading…');
      else if (s.loadError) body = el('div', { class: 'qv-cal-error' }, `Could not load the calendar: ${s.loadError}`);
      else {
        const evs = dayEvents(s.selected).sort((a, b) => (a.all_day === b.all_day ? String(a.start_at).localeCompare(String(b.start_at)) : a.all_day ? -1 : 1));
        body = evs.length
          ? el('div', { class: 'qv-cal-events' }, evs.map((ev) => {
            const row = el('div', { class: 'qv-cal-event', 'data-id': String(ev.id) }, [
              el('div', { class: 'qv-cal-event-title' }, ev.title || '(untitled)'),
              el('div', { class: 'qv-cal-event-time muted' }, timeLine(ev)),
              ev.location ? el('div', { class: 'qv-cal-event-location' }, `📍 ${ev.location}`) : null,
              ev.category_name ? el('div', { class: 'qv-cal-event-category muted' }, ev.category_name) : null,
              ev.description ? el('div', { class: 'qv-cal-event-description' }, ev.description) : null,
              el('div', { class: 'qv-cal-event-actions' }, [
                button('Edit', () => {
                  const found = s.events.find((x) => Number(x.id) === Number(ev.id));
                  if (found) {
                    s.editor = draftFrom(found, s.selected);
                    draw();
                  }
                }, { class: 'link-button qv-cal-edit' }),
                button('Delete', () => deleteEvent(ev.id), { class: 'link-button qv-cal-delete' }),
              ]),
            ]);
            row.style.setProperty('--qv-cal-event-colour', eventColour(ev, s.categories));
            return row;
          }))
          : el('div', { class: 'muted' }, ['No events on this day. Use ', el('b', {}, '+ New event'), ' to add one.']);
      }
      return el('div', { class: 'qv-cal-agenda' }, [
        el('div', { class: 'qv-cal-agenda-head' }, [el('h3', {}, dayTitle()), el('div', { class: 'muted' }, s.selected),
          button('+ New event', () => {
            s.editor = newDraft(s.selected);
            draw();
          }, { class: 'primary qv-cal-new' })]),
        body,
      ]);
    };

    const field = (label, control) => el('label', { class: 'qv-cal-field' }, [el('span', {}, label), control]);
    // Typed values go into the page state as they are typed, so any later drawing keeps them.
    const bound = (tag, attrs, get, set) => {
      const c = el(tag, attrs);
      if (attrs.type === 'checkbox') c.checked = !!get();
      else c.value = get() ?? '';
      c.addEventListener(attrs.type === 'checkbox' || tag === 'select' ? 'change' : 'input', () => set(attrs.type === 'checkbox' ? c.checked : c.value));
      return c;
    };

    const agentBox = () => {
      const help = button('❔', () => openHelp(), { class: 'link-button qv-cal-help', title: 'Help: how to use automated agent tasks', 'aria-label': 'Help: how to use automated agent tasks' });
      const head = el('div', { class: 'qv-cal-box-head' }, [el('h3', {}, '🤖 Create an Automated Agent Task'), help]);
      if (s.agentsUnavailable) return el('div', { class: 'qv-cal-box' }, [head, el('div', { class: 'muted' }, UNAVAILABLE)]);
      const name = bound('input', { type: 'text', id: 'qv-cal-task-name', placeholder: 'e.g. Morning prep' }, () => s.boxName, (v) => (s.boxName = v));
      const prompt = bound('textarea', { id: 'qv-cal-task-prompt', rows: 3, placeholder: PROMPT_PLACEHOLDER }, () => s.boxPrompt, (v) => (s.boxPrompt = v));
      const create = button(s.creatingTask ? 'Creating…' : 'Create task', async () => {
        const n = s.boxName.trim();
        const p = s.boxPrompt.trim();
        if (!n) return toast('Give the task a name.', { kind: 'error' });
        if (!p) return toast('Describe what the task should do.', { kind: 'error' });
        s.creatingTask = true;
        draw();
        try {
          await createTask(n, p, false);
          s.boxName = '';
          s.boxPrompt = '';
          s.creatingTask = false;
          await loadAgentTasks();
          toast(`Agent task "${n}" created. Bind it to an event to put it on a schedule.`, { kind: 'success' });
        } catch (e) {
          s.creatingTask = false;
          if (!auth(e)) {
            logError(e, { page: 'calendar', op: 'createAgentTask' });
            toast(`Could not create the task: ${errorText(e)}`, { kind: 'error' });
          }
        }
        if (live()) draw();
      }, { class: 'primary qv-cal-task-create', disabled: s.creatingTask });
      return el('div', { class: 'qv-cal-box' }, [head,
        el('div', { class: 'muted' }, 'An automated agent task runs on a schedule you set on a Calendar event. Create it here, then bind it to an event.'),
        field('Task name', name), field('What should the agent do?', prompt), create,
        button('Open the Agents page', () => props.onOpenAgentTasks && props.onOpenAgentTasks(), { class: 'link-button' })]);
    };

    const freeTime = () => {
      let body;
      if (s.slotsLoading) body = el('div', { class: 'muted' }, 'Looking for open time…');
      else if (s.slotsError) body = el('div', { class: 'qv-cal-error' }, `Free-slot search failed: ${s.slotsError}`);
      else if (!s.slotsSearched) body = el('div', { class: 'muted qv-cal-slots-hint' }, 'Press "Find free slots" to look for an open hour in working hours this month.');
      else if (!s.freeSlots.length) body = el('div', { class: 'muted' }, 'No open 60-minute slots in working hours this month.');
      else body = el('div', { class: 'qv-cal-slots' }, s.freeSlots.map((slot) => {
        const d = parseTime(slot.start_at);
        const when = d ? `${formatDate(d, { weekday: 'short', month: 'short', day: 'numeric' })} · ${clockText(slot.start_at)} – ${clockText(slot.end_at)}` : '—';
        return el('div', { class: 'qv-cal-slot' }, `🕓 ${when}`);
      }));
      const find = button('Find free slots', async () => {
        s.slotsLoading = true;
        s.slotsError = null;
        draw();
        const request = { window_start: utcText(new Date(s.year, s.month, 1)), window_end: utcText(new Date(s.year, s.month + 1, 1)),
          duration_minutes: 60, work_start_hour: 9, work_end_hour: 17, max_results: 10 };
        try {
          const r = await invoke(COMMANDS.qv_calendar_find_free_slot, { request });
          s.freeSlots = Array.isArray(r?.slots) ? r.slots : [];
          s.caveats = Array.isArray(r?.caveats) ? r.caveats : [];
        } catch (e) {
          if (auth(e)) return;
          s.slotsError = errorText(e);
          s.freeSlots = [];
          s.caveats = [];
          console.error('[calendar] find_free_slot failed:', e);
        }
        s.slotsLoading = false;
        s.slotsSearched = true;
        if (live()) draw();
      }, { class: 'qv-cal-find-slots' });
      return el('div', { class: 'qv-cal-free' }, [el('h3', {}, 'Free time'), find, body,
        s.caveats.length ? el('ul', { class: 'qv-cal-caveats' }, s.caveats.map((c) => el('li', {}, String(c)))) : null]);
    };

    const submit = async () => {
      const d = s.editor;
      const title = String(d.title || '').trim();
      if (!title) return toast('Give the event a title.', { kind: 'error' });
      if (!d.date) return toast('Pick a date.', { kind: 'error' });
      const st = normTime(d.start_time, '09');
      const en = normTime(d.end_time, '09');
      const start_at = d.all_day ? `${d.date}T00:00:00` : `${d.date}T${st}:00`;
      const end_at = d.all_day ? `${d.date}T23:59:59` : `${d.date}T${en}:00`;
      if (!d.all_day && end_at <= start_at) return toast('The end time must be after the start time.', { kind: 'error' });
      const num = (v) => (v === null || v === undefined || v === '' ? null : Number(v));
      const reminder = Number(d.reminder_minutes);
      const agent = num(d.agent_task_id);
      const event = { title, start_at, end_at, tz_name: d.tz_name || localZone(), description: d.description ? d.description : null,
        location: String(d.location || '').trim() || null, all_day: !!d.all_day, show_as: d.show_as || 'busy', category_id: num(d.category_id),
        calendar_id: num(d.calendar_id), reminder_minutes: Number.isFinite(reminder) ? reminder : 0, agent_task_id: agent,
        agent_enabled: agent !== null && !!d.agent_enabled };
      try {
        if (d.id !== null && d.id !== undefined) {
          await invoke(COMMANDS.qv_calendar_update_event, { eventId: Number(d.id), event });
          toast('Event updated.', { kind: 'success' });
        } else {
          await invoke(COMMANDS.qv_calendar_create_event, { event });
          toast('Event created.', { kind: 'success' });
        }
        if (!live()) return;
        s.editor = null;
        loadEvents();
      } catch (e) {
        if (!auth(e)) toast(`Could not save event: ${errorText(e)}`, { kind: 'error' });
      }
    };

    const agentSection = (d) => {
      const open = button('Open the Agents page', () => props.onOpenAgentTasks && props.onOpenAgentTasks(), { class: 'link-button' });
      if (s.agentsUnavailable) return el('div', { class: 'qv-cal-agent' }, el('div', { class: 'muted' }, UNAVAILABLE));
      if (!s.agentTasks.length) {
        const bind = button('Create agent & bind', async () => {
          const n = String(d.agent_name || '').trim();
          const p = String(d.agent_prompt || '').trim();
          if (!n) return toast('Give the agent a name.', { kind: 'error' });
          if (!p) return toast('Describe what the agent should do.', { kind: 'error' });
          bind.disabled = true;
          bind.textContent = 'Creating…';
          try {
            const id = await createTask(n, p, true);
            await loadAgentTasks();
            if (s.editor === d) {
              d.agent_task_id = id;
              d.agent_enabled = true;
            }
            toast(`Agent "${n}" created and bound to this event.`, { kind: 'success' });
            if (live()) draw();
          } catch (e) {
            if (auth(e)) return;
            logError(e, { page: 'calendar', op: 'createAndBindAgent' });
            toast(`Could not create the agent: ${errorText(e)}`, { kind: 'error' });
            bind.disabled = false;
            bind.textContent = 'Create agent & bind';
          }
        }, { class: 'qv-cal-bind' });
        return el('div', { class: 'qv-cal-agent' }, [el('div', { class: 'muted' }, 'No agent definitions yet. Create one here and it will be bound to this event automatically.'),
          field('Agent name', bound('input', { type: 'text', id: 'qv-cal-agent-name', placeholder: 'e.g. Morning prep' }, () => d.agent_name, (v) => (d.agent_name = v))),
          field('What should the agent do?', bound('textarea', { id: 'qv-cal-agent-prompt', rows: 3, placeholder: PROMPT_PLACEHOLDER }, () => d.agent_prompt, (v) => (d.agent_prompt = v))),
          bind, open]);
      }
      const select = el('select', { id: 'qv-cal-agent-select' }, [el('option', { value: '' }, 'None'), ...s.agentTasks.map((t) => el('option', { value: String(t.id) }, t.name || '(unnamed)'))]);
      select.value = d.agent_task_id === null || d.agent_task_id === undefined ? '' : String(d.agent_task_id);
      select.addEventListener('change', () => (d.agent_task_id = select.value === '' ? null : Number(select.value)));
      return el('div', { class: 'qv-cal-agent' }, [field('Run an agent', select),
        field("Run it on this event's schedule", bound('input', { type: 'checkbox', id: 'qv-cal-agent-enabled' }, () => d.agent_enabled, (v) => (d.agent_enabled = v))),
        d.agent_task_id !== null && d.agent_task_id !== undefined ? el('div', { class: 'muted' }, `Bound to agent #${d.agent_task_id}.`) : null, open]);
    };

    const editorView = () => {
      const d = s.editor;
      const close = () => {
        s.editor = null;
        draw();
      };
      const option = (value, text) => el('option', { value: value === null ? '' : String(value) }, text);
      const category = el('select', { id: 'qv-cal-category' }, [option(null, 'None'), ...s.categories.map((c) => option(c.id, c.name))]);
      category.value = d.category_id === null ? '' : String(d.category_id);
      category.addEventListener('change', () => (d.category_id = category.value === '' ? null : Number(category.value)));
      const calendar = el('select', { id: 'qv-cal-calendar' }, [option(null, 'Default'), ...s.calendars.map((c) => option(c.id, c.name))]);
      calendar.value = d.calendar_id === null ? '' : String(d.calendar_id);
      calendar.addEventListener('change', () => (d.calendar_id = calendar.value === '' ? null : Number(calendar.value)));
      const form = el('form', { class: 'qv-cal-form' }, [
        field('Title', bound('input', { type: 'text', id: 'qv-cal-title', required: true }, () => d.title, (v) => (d.title = v))),
        field('Date', bound('input', { type: 'date', id: 'qv-cal-date', required: true }, () => d.date, (v) => (d.date = v))),
        field('Start', bound('input', { type: 'time', id: 'qv-cal-start' }, () => d.start_time || '09:00', (v) => (d.start_time = v))),
        field('End', bound('input', { type: 'time', id: 'qv-cal-end' }, () => d.end_time || '10:00', (v) => (d.end_time = v))),
        field('All day', bound('input', { type: 'checkbox', id: 'qv-cal-allday' }, () => d.all_day, (v) => (d.all_day = v))),
        field('Location', bound('input', { type: 'text', id: 'qv-cal-location' }, () => d.location, (v) => (d.location = v))),
        field('Category', category),
        field('Calendar', calendar),
        field('Reminder (minutes before)', bound('input', { type: 'number', id: 'qv-cal-reminder', min: 0, max: 40320, step: 5 }, () => d.reminder_minutes ?? 0, (v) => (d.reminder_minutes = v))),
        field('Description', bound('textarea', { id: 'qv-cal-description', rows: 3 }, () => d.description, (v) => (d.description = v))),
        agentSection(d),
        el('div', { class: 'qv-cal-form-foot' }, [
          d.id !== null && d.id !== undefined ? button('Delete', () => deleteEvent(d.id), { class: 'danger qv-cal-editor-delete' }) : null,
          button('Cancel', close, { class: 'qv-cal-cancel' }),
          el('button', { type: 'submit', class: 'primary qv-cal-submit' }, d.id !== null && d.id !== undefined ? 'Save changes' : 'Create event'),
        ]),
      ]);
      form.addEventListener('submit', (ev) => {
        ev.preventDefault();
        submit();
      });
      const dialog = el('div', { class: 'qv-cal-dialog', role: 'dialog', 'aria-label': 'Event details' }, [
        el('div', { class: 'qv-cal-dialog-head' }, [el('h3', {}, d.id !== null && d.id !== undefined ? 'Edit event' : 'New event'), button('✕', close, { class: 'link-button qv-cal-close' })]),
        form,
      ]);
      const backdrop = el('div', { class: 'qv-cal-backdrop' }, dialog);
      backdrop.addEventListener('click', (ev) => {
        if (ev.target === backdrop) close();
      });
      return backdrop;
    };

    const openHelp = () => {
      for (const old of document.querySelectorAll('.qv-help-overlay')) old.remove();
      const overlay = el('div', { class: 'qv-help-overlay qv-cal-help-overlay' }, [
        el('div', { class: 'qv-help-card' }, [
          el('h2', {}, '🤖 Automated Agent Tasks'), el('div', { class: 'muted' }, 'v1.2.0 · Quorvane'),
          el('p', {}, 'Lets you create an agent that runs on a recurring Calendar event, then review what it produced each time it runs.'),
          el('h3', {}, '💡 Example tasks to create'),
          el('ul', {}, ['Every weekday at 7am, look at today\'s appointments and write a short summary of what I need to prepare.',
            'Every Monday, list all my invoices that are more than 30 days overdue and put them in a list.',
            'Once a month, summarize all the notes saved in my workspace and flag anything that mentions a deadline.',
            'Every morning at 8am, check the weather and tell me what to wear for the workday.'].map((t) => el('li', {}, t))),
          button('Close', () => overlay.remove(), { class: 'primary' }),
        ]),
      ]);
      document.body.append(overlay);
    };

    const draw = () => {
      if (!live()) return;
      root.replaceChildren(el('div', { class: 'qv-cal-page' }, [
        toolbar(), el('div', { class: 'qv-cal-body' }, [grid(), agenda()]), agentBox(), freeTime(), s.editor ? editorView() : null,
      ]));
    };

    draw();
    loadReference();
    loadEvents();
  },
  unmount() {
    if (page.current) page.current.left = true;
    page.current = null;
  },
};

const page = { current: null };

export const pages = { calendar: calendarPage };
