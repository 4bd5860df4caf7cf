// A module tool's JSON schema as form fields, and the form read back as run inputs.
import { escapeHtml } from './escape.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v) => (typeof v === 'number' ? v : undefined);

function controlType(prop) {
  if (!isObject(prop)) return 'text';
  const t = prop.type;
  if (Array.isArray(t)) {
    if (t.includes('boolean')) return 'boolean';
    if (t.includes('integer') || t.includes('number')) return 'number';
    return 'text';
  }
  if (t === 'boolean' || t === 'integer' || t === 'number') return t;
  if (t === 'string') {
    if (Array.isArray(prop.enum) && prop.enum.length > 0) return 'select';
    if (prop.format === 'long-text' || prop.format === 'textarea') return 'textarea';
  }
  return 'text';
}

export function schemaToFields(schema) {
  if (!isObject(schema) || schema.type !== 'object' || !isObject(schema.properties)) return [];
  const required = Array.isArray(schema.required) ? schema.required : [];
  const fields = [];
  for (const [name, prop] of Object.entries(schema.properties)) {
    if (!isObject(prop)) continue;
    const pos = fields.length;
    const description = typeof prop.description === 'string' ? prop.description : '';
    const f = {
      name,
      label: typeof prop.title === 'string' && prop.title ? prop.title : name,
      type: controlType(prop),
      required: required.includes(name),
      order: pos,
      displayOrder: pos,
      description,
      minimum: num(prop.minimum) ?? null,
      maximum: num(prop.maximum) ?? null,
      pattern: typeof prop.pattern === 'string' ? prop.pattern : null,
    };
    if ('default' in prop) f.default = prop.default;
    if (num(prop.minimum) !== undefined) f.min = prop.minimum;
    if (num(prop.maximum) !== undefined) f.max = prop.maximum;
    if (num(prop.minLength) !== undefined) f.minLength = prop.minLength;
    if (num(prop.maxLength) !== undefined) f.maxLength = prop.maxLength;
    if (Array.isArray(prop.enum) && prop.enum.length > 0) {
      f.enum = prop.enum;
      f.options = prop.enum;
    }
    const help = description.trim().slice(0, 240);
    if (help) f.help = help;
    const placeholder = typeof prop.placeholder === 'string' ? prop.placeholder.trim().slice(0, 120) : '';
    if (placeholder) f.placeholder = placeholder;
    fields.push(f);
  }
  return fields;
}

export function cssEscapeName(name) {
  const s = String(name);
  if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') return CSS.escape(s);
  return s.replace(/[^A-Za-z0-9_-]/g, (c) => `\\${c}`);
}

const attr = (k, v) => (v === undefined || v === null ? '' : ` ${k}="${escapeHtml(v)}"`);

// One field of the module run dialog.
export function renderModalField(field) {
  const name = escapeHtml(field.name);
  const id = `qv-modal-field-${name}`;
  const req = field.required ? ' required' : '';
  const help = String(field.description || '').trim().slice(0, 240);
  const helpHtml = help ? `<p class="qv-field-help">${escapeHtml(help)}</p>` : '';
  const mark = field.required ? ' <span class="qv-modal-req">*</span>' : '';
  const label = `<label for="${id}">${escapeHtml(field.label)}${mark}</label>`;
  const hasDefault = 'default' in field && field.default !== undefined;
  if (field.type === 'boolean') {
    return `<div class="qv-modal-field qv-modal-field-bool"><label class="qv-modal-checkbox">` +
      `<input type="hidden" name="${name}" value="">` +
      `<input type="checkbox" id="${id}" name="${name}" value="true"${field.default === true ? ' checked' : ''}> ` +
      `${escapeHtml(field.label)}</label>${helpHtml}</div>`;
  }
  let control;
  if (field.type === 'number' || field.type === 'integer') {
    control = `<input type="number" id="${id}" name="${name}" step="any"${attr('min', field.minimum)}${attr('max', field.maximum)}` +
      `${hasDefault ? attr('value', field.default) : ''}${req}>`;
  } else if (Array.isArray(field.enum) && field.enum.length > 0) {
    const opts = field.enum.map((v) => `<option value="${escapeHtml(v)}">${escapeHtml(v)}</option>`).join('');
    control = `<select id="${id}" name="${name}"${req}><option value="">— select —</option>${opts}</select>`;
  } else {
    control = `<input type="text" id="${id}" name="${name}"${hasDefault ? attr('value', field.default) : ''}${req}>`;
  }
  return `<div class="qv-modal-field">${label}${control}${helpHtml}</div>`;
}

export function collectFormInputs(form, fields) {
  const inputs = {};
  const broken = [];
  const checkboxNames = new Set(
    [...form.querySelectorAll('input[type="checkbox"]')].map((el) => el.name).filter(Boolean),
  );
  for (const [key, value] of new FormData(form).entries()) {
    if (value === '' && checkboxNames.has(key)) continue;
    inputs[key] = value;
  }
  const numeric = (f) => f.type === 'number' || f.type === 'integer';
  for (const f of fields) {
    if (!numeric(f) || !(f.name in inputs)) continue;
    const raw = inputs[f.name];
    if (typeof raw === 'string') {
      if (raw.trim() === '') {
        delete inputs[f.name];
        continue;
      }
      const n = Number(raw);
      if (!Number.isNaN(n)) inputs[f.name] = n;
    }
  }
  for (const f of fields) {
    if (!(f.name in inputs) && 'default' in f && f.default !== undefined) inputs[f.name] = f.default;
  }
  for (const f of fields) {
    if (f.type !== 'boolean') continue;
    const box = [...form.querySelectorAll('input[type="checkbox"]')].find((el) => el.name === f.name);
    inputs[f.name] = !!(box && box.checked);
  }
  for (const f of fields) {
    if (!numeric(f) || !(f.name in inputs)) continue;
    const v = inputs[f.name];
    if (typeof v === 'string' && v.trim() === '') delete inputs[f.name];
    else if (typeof v === 'number' && !Number.isFinite(v)) broken.push(f);
  }
  return { inputs, broken };
}
