// Studio's entry module: the connect screen, the editor, running statements and showing their
// answers. Every handler is attached here (the page's policy allows no inline code).
//
// The API key lives in this module's memory for as long as the page is open; it is written to
// localStorage only when "remember on this device" is ticked, and "Forget key" removes it. It is
// never put in a URL, the page or the console.
import { ApiError, NETWORK_MESSAGE, errorPosition, listDatabases, runQuery } from './api.js';
import { clearTable, renderTable } from './table.js';
import { joiningQuery, renderGraph } from './graph.js';
import { stringifyJson } from './json.js';

const KEY_STORE = 'lumivale.studio.key';
const HISTORY_STORE = 'lumivale.studio.history';
const HISTORY_SIZE = 50;

const $ = (id) => document.getElementById(id);

const state = {
  key: null,
  answer: null,
  database: '', // the database the answer came from
  drawn: { graph: false, json: false },
  tab: 'table',
  running: false,
};

function storage(kind) {
  try {
    return kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null; // storage switched off by the browser
  }
}

function rememberedKey() {
  return storage('local')?.getItem(KEY_STORE) ?? null;
}

function forgetStoredKey() {
  storage('local')?.removeItem(KEY_STORE);
  storage('session')?.removeItem(KEY_STORE);
}

// ---- connect screen ----

function showConnect(message, { keepInput = false } = {}) {
  state.key = null;
  $('workspace').hidden = true;
  $('connect-screen').hidden = false;
  const error = $('connect-error');
  error.textContent = message ?? '';
  error.hidden = !message;
  if (!keepInput) $('api-key').value = '';
  $('api-key').focus();
}

function fillDatabases(list) {
  const select = $('database');
  select.replaceChildren();
  if (!list || list.length === 0) {
    const option = new Option('default database', '');
    select.append(option);
    return;
  }
  for (const d of list) {
    const option = new Option(d.default ? `${d.name} (default)` : d.name, d.name);
    option.selected = d.default;
    select.append(option);
  }
}

async function connect(key, { remember, typed }) {
  const button = $('connect');
  button.disabled = true;
  try {
    const list = await listDatabases(key);
    state.key = key;
    if (remember) {
      storage('local')?.setItem(KEY_STORE, key);
    } else {
      forgetStoredKey();
    }
    fillDatabases(list);
    $('api-key').value = '';
    $('connect-error').hidden = true;
    $('connect-screen').hidden = true;
    $('workspace').hidden = false;
    $('editor').focus();
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'unauthorized') forgetStoredKey();
    showConnect(e instanceof ApiError ? e.message : NETWORK_MESSAGE, { keepInput: typed });
  } finally {
    button.disabled = false;
  }
}

// ---- history ----

function loadHistory() {
  try {
    const list = JSON.parse(storage('local')?.getItem(HISTORY_STORE) ?? '[]');
    return Array.isArray(list)
      ? list.filter((h) => h && typeof h.query === 'string').slice(0, HISTORY_SIZE)
      : [];
  } catch {
    return [];
  }
}

function saveHistory(list) {
  try {
    storage('local')?.setItem(HISTORY_STORE, JSON.stringify(list.slice(0, HISTORY_SIZE)));
  } catch {
    // a full or refused storage only loses the history
  }
}

function addToHistory(query, dialect) {
  const list = loadHistory().filter((h) => !(h.query === query && h.dialect === dialect));
  list.unshift({ query, dialect });
  saveHistory(list);
  showHistory();
}

function showHistory() {
  const ol = $('history');
  ol.replaceChildren();
  for (const h of loadHistory()) {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.title = h.query;
    if (h.dialect === 'gql') {
      const tag = document.createElement('span');
      tag.className = 'dialect';
      tag.textContent = 'GQL';
      button.append(tag);
    }
    button.append(h.query.replace(/\s+/g, ' ').trim());
    button.addEventListener('click', () => {
      $('editor').value = h.query;
      $('dialect').value = h.dialect === 'gql' ? 'gql' : 'cypher';
      $('editor').focus();
    });
    li.append(button);
    ol.append(li);
  }
}

// ---- answers ----

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

function statusOf(answer) {
  const rows = Array.isArray(answer.rows) ? answer.rows.length : 0;
  const total = Number.isInteger(answer.total_rows) ? answer.total_rows : rows;
  const parts = [answer.truncated ? `${rows} of ${total} rows`
    : plural(rows, 'row', 'rows')];
  const s = answer.stats ?? {};
  const changes = [
    ['nodes_created', 'node created', 'nodes created'],
    ['nodes_deleted', 'node deleted', 'nodes deleted'],
    ['relationships_created', 'relationship created', 'relationships created'],
    ['relationships_deleted', 'relationship deleted', 'relationships deleted'],
    ['properties_set', 'property set', 'properties set'],
    ['labels_added', 'label added', 'labels added'],
    ['labels_removed', 'label removed', 'labels removed'],
  ].filter(([k]) => s[k] > 0).map(([k, one, many]) => plural(s[k], one, many));
  if (changes.length) parts.push(changes.join(', '));
  const ms = answer.time_ms == null ? NaN : Number(answer.time_ms);
  if (Number.isFinite(ms)) parts.push(`${ms.toFixed(1)} ms`);
  return parts.join(' · ');
}

function showTab(tab) {
  state.tab = tab;
  for (const [name, panel] of [['table', 'result-table'], ['graph', 'graph'], ['json', 'result-json']]) {
    $(`tab-${name}`).setAttribute('aria-selected', String(name === tab));
    $(panel).hidden = name !== tab;
  }
  drawCurrent();
}

// How long the picture waits for the relationships between its nodes before it is drawn
// without them (they are added when they come): on a large database the request scans it.
const JOINING_WAIT_MS = 1000;

// The picture of an answer, with the relationships between its nodes that it does not hold
// itself, asked of the answer's database. When the request fails the answer is drawn as it is;
// an answer replaced meanwhile is not drawn at all.
async function drawGraph(answer) {
  const joining = joiningQuery(answer);
  if (joining === null) {
    renderGraph($('graph'), answer);
    return;
  }
  const request = runQuery(state.key, { ...joining, dialect: 'cypher', database: state.database })
    .then((found) => (found && Array.isArray(found.edges) ? found.edges : []), () => []);
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), JOINING_WAIT_MS); });
  const early = await Promise.race([request, late]);
  clearTimeout(timer);
  if (state.answer !== answer) return;
  if (early !== null) {
    renderGraph($('graph'), answer, early);
    return;
  }
  renderGraph($('graph'), answer);
  const edges = await request;
  if (state.answer !== answer) return;
  const held = new Set((Array.isArray(answer.edges) ? answer.edges : []).map((e) => String(e.id)));
  if (edges.some((e) => !held.has(String(e.id)))) renderGraph($('graph'), answer, edges);
}

// The graph and the JSON text are made when their tab is first shown for an answer, once.
function drawCurrent() {
  const answer = state.answer;
  if (!answer) return;
  if (state.tab === 'graph' && !state.drawn.graph) {
    state.drawn.graph = true;
    drawGraph(answer);
  } else if (state.tab === 'json' && !state.drawn.json) {
    state.drawn.json = true;
    $('result-json').textContent = stringifyJson(answer, 2);
  }
}

// Shows an answer (from `database`), or clears the views for none.
function showAnswer(answer, database = '') {
  state.answer = answer;
  state.database = database;
  state.drawn = { graph: false, json: false };
  $('graph').replaceChildren();
  $('result-json').textContent = '';
  if (answer === null) {
    clearTable($('result-table'));
    $('status').textContent = '';
    return;
  }
  renderTable($('result-table'), answer);
  $('status').textContent = statusOf(answer);
  drawCurrent();
}

function clearError() {
  const box = $('error');
  box.replaceChildren();
  box.hidden = true;
}

function showError(message, position, query) {
  const box = $('error');
  const text = document.createElement('span');
  text.className = 'message';
  text.textContent = message;
  box.replaceChildren(text);
  if (position) {
    const where = document.createElement('span');
    where.className = 'position';
    where.textContent = `line ${position.line}, column ${position.column}`;
    box.append(where);
    // Put the caret where the statement went wrong (columns count characters).
    const lines = query.split('\n');
    if (position.line >= 1 && position.line <= lines.length) {
      let at = 0;
      for (let i = 0; i < position.line - 1; ++i) at += [...lines[i]].length + 1;
      at += Math.max(0, position.column - 1);
      const chars = [...query];
      const offset = chars.slice(0, Math.min(at, chars.length)).join('').length;
      $('editor').setSelectionRange(offset, offset);
    }
  }
  box.hidden = false;
}

async function run() {
  if (state.running || state.key === null) return;
  const query = $('editor').value;
  if (query.trim() === '') {
    $('status').textContent = 'Nothing to run.';
    return;
  }
  const dialect = $('dialect').value === 'gql' ? 'gql' : 'cypher';
  const database = $('database').value;
  state.running = true;
  $('run').disabled = true;
  $('status').textContent = 'Running…';
  clearError();
  addToHistory(query, dialect);
  try {
    const answer = await runQuery(state.key, { query, dialect, database });
    showAnswer(answer ?? {}, database);
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'unauthorized') {
      forgetStoredKey();
      showConnect(e.message);
    } else {
      // The last answer goes: what stays on screen belongs to the statement in the editor.
      showAnswer(null);
      $('status').textContent = e instanceof ApiError && e.status ? `failed (${e.status})` : 'failed';
      showError(e instanceof ApiError ? e.message : NETWORK_MESSAGE,
        e instanceof ApiError ? errorPosition(e.body) : null, query);
    }
  } finally {
    state.running = false;
    $('run').disabled = false;
  }
}

// ---- start ----

function start() {
  $('connect-form').addEventListener('submit', (event) => {
    event.preventDefault();
    // An empty field with a remembered key (its check failed for want of the server) tries it
    // again rather than refusing nothing.
    const key = $('api-key').value.trim() || rememberedKey() || '';
    connect(key, { remember: $('remember').checked, typed: true });
  });
  $('forget-key').addEventListener('click', () => {
    forgetStoredKey();
    $('remember').checked = false;
    showConnect();
  });
  $('run').addEventListener('click', run);
  $('editor').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    }
  });
  for (const name of ['table', 'graph', 'json']) {
    $(`tab-${name}`).addEventListener('click', () => showTab(name));
  }
  $('clear-history').addEventListener('click', () => {
    saveHistory([]);
    showHistory();
  });
  showHistory();

  const remembered = rememberedKey();
  if (remembered !== null) {
    $('remember').checked = true;
    connect(remembered, { remember: true, typed: false });
  } else {
    showConnect();
  }
}

start();
