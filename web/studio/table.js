// The table view of an answer: one header cell per column, one row per result row. Scalars are
// shown as they are, lists and maps as compact JSON, nodes as (:Label {k: v}), relationships as
// [:TYPE {k: v}] and paths as the chain of both. Numbers show as the server wrote them (2.0 stays
// a float, large integers keep every digit).
import { ExactNumber, isNumeric } from './json.js';

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

function name(text) {
  return IDENTIFIER.test(text) ? text : '`' + text.replaceAll('`', '``') + '`';
}

function isGraph(value, kind) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) &&
    value._type === kind;
}

function properties(map) {
  const keys = map && typeof map === 'object' ? Object.keys(map) : [];
  if (keys.length === 0) return '';
  return ' {' + keys.map((k) => name(k) + ': ' + nested(map[k])).join(', ') + '}';
}

function nodeText(node) {
  const labels = Array.isArray(node.labels) ? node.labels.map((l) => ':' + name(l)).join('') : '';
  const props = properties(node.properties);
  return '(' + labels + (labels ? props : props.trimStart()) + ')';
}

function edgeText(edge) {
  return '[:' + name(String(edge.type ?? '')) + properties(edge.properties) + ']';
}

function pathText(path) {
  const nodes = Array.isArray(path.nodes) ? path.nodes : [];
  const edges = Array.isArray(path.edges) ? path.edges : [];
  if (nodes.length === 0) return '<>';
  let text = nodeText(nodes[0]);
  for (let i = 0; i < edges.length && i + 1 < nodes.length; ++i) {
    const e = edges[i];
    const forward = String(e.source) === String(nodes[i].id);
    text += (forward ? '-' : '<-') + edgeText(e) + (forward ? '->' : '-') + nodeText(nodes[i + 1]);
  }
  return text;
}

// A value inside a list, a map or a property map: strings quoted, as JSON writes them.
function nested(value) {
  if (value === null || value === undefined) return 'null';
  if (value instanceof ExactNumber) return value.text;
  if (Array.isArray(value)) return '[' + value.map(nested).join(',') + ']';
  if (typeof value === 'object') {
    switch (value._type) {
      case 'node': return nodeText(value);
      case 'edge': return edgeText(value);
      case 'path': return pathText(value);
      case 'node_ref': return '(node#' + value.id + ')';
      case 'edge_ref': return '[edge#' + value.id + ']';
      default:
        return '{' + Object.keys(value).map((k) => JSON.stringify(k) + ':' + nested(value[k]))
          .join(',') + '}';
    }
  }
  return JSON.stringify(value);
}

// The text of one cell: a string shows without quotes, everything else as `nested`.
export function cellText(value) {
  if (typeof value === 'string') return value;
  return nested(value);
}

export { nodeText, edgeText, pathText, isGraph };

// Rows are drawn only around what the scroll box shows: a 10,000-row answer costs the same as a
// short one. Every row is one line of ROW_HEIGHT pixels (long cells end in "…" and show whole
// in their tooltip), so a row's place follows from its number; spacer rows above and below stand
// for the rows not drawn. Column widths come from the header and the first rows.
const ROW_HEIGHT = 24;
const OVERSCAN = 30;
const SAMPLE_ROWS = 200;
const CHAR_WIDTH = 7.3;

function widthOf(length) {
  return Math.round(Math.min(480, Math.max(56, length * CHAR_WIDTH + 22)));
}

// Empties `container` and stops following its scrolling.
export function clearTable(container) {
  container.replaceChildren();
  container.scrollTop = 0;
  if (container.studioResize) container.studioResize.disconnect();
  container.studioResize = null;
  container.onscroll = null;
}

// Fills `container` (the scroll box) with the answer's table, replacing what was there.
export function renderTable(container, answer) {
  const columns = Array.isArray(answer.columns) ? answer.columns : [];
  const rows = Array.isArray(answer.rows) ? answer.rows : [];
  clearTable(container);
  if (columns.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No columns.';
    container.append(p);
    return;
  }
  const cellsOf = (row) => (Array.isArray(row) ? row : columns.map((c) => row?.[c]));

  const table = document.createElement('table');
  table.setAttribute('aria-rowcount', String(rows.length + 1));
  const colgroup = document.createElement('colgroup');
  let total = 0;
  columns.forEach((c, i) => {
    let longest = String(c).length;
    for (let r = 0; r < rows.length && r < SAMPLE_ROWS; ++r) {
      longest = Math.max(longest, cellText(cellsOf(rows[r])[i] ?? null).length);
    }
    const col = document.createElement('col');
    const width = widthOf(longest);
    col.style.width = `${width}px`;
    total += width;
    colgroup.append(col);
  });
  table.style.width = `${total}px`;
  table.append(colgroup);
  const head = table.createTHead().insertRow();
  head.setAttribute('aria-rowindex', '1');
  for (const c of columns) {
    const th = document.createElement('th');
    th.textContent = c;
    th.title = c;
    head.append(th);
  }
  const body = document.createElement('tbody');
  const above = document.createElement('tr');
  const below = document.createElement('tr');
  above.className = below.className = 'spacer';
  above.setAttribute('aria-hidden', 'true');
  below.setAttribute('aria-hidden', 'true');
  table.append(body);
  container.append(table);
  if (rows.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No rows.';
    container.append(p);
    return;
  }

  let drawn = [-1, -1];
  const draw = () => {
    const view = container.clientHeight || 600;
    const top = Math.max(0, container.scrollTop - ROW_HEIGHT);
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(rows.length, first + Math.ceil(view / ROW_HEIGHT) + 2 * OVERSCAN);
    if (first === drawn[0] && last === drawn[1]) return;
    drawn = [first, last];
    const fragment = document.createDocumentFragment();
    above.style.height = `${first * ROW_HEIGHT}px`;
    below.style.height = `${(rows.length - last) * ROW_HEIGHT}px`;
    fragment.append(above);
    for (let r = first; r < last; ++r) {
      const tr = document.createElement('tr');
      tr.setAttribute('aria-rowindex', String(r + 2));
      const cells = cellsOf(rows[r]);
      for (let i = 0; i < columns.length; ++i) {
        const value = cells[i] ?? null;
        const td = document.createElement('td');
        if (value === null) td.className = 'null';
        else if (isNumeric(value)) td.className = 'number';
        const text = cellText(value);
        td.textContent = text;
        if (text.length > 40) td.title = text;
        tr.append(td);
      }
      fragment.append(tr);
    }
    fragment.append(below);
    body.replaceChildren(fragment);
  };
  draw();
  container.onscroll = draw;
  // A panel shown again (or resized) may need more rows.
  container.studioResize = new ResizeObserver(draw);
  container.studioResize.observe(container);
}
