// The table view of an answer: one header cell per column, one row per result row. Scalars are
// shown as they are, lists and maps as compact JSON, nodes as (:Label {k: v}), relationships as
// [:TYPE {k: v}] and paths as the chain of both.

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
    const forward = e.source === nodes[i].id;
    text += (forward ? '-' : '<-') + edgeText(e) + (forward ? '->' : '-') + nodeText(nodes[i + 1]);
  }
  return text;
}

// A value inside a list, a map or a property map: strings quoted, as JSON writes them.
function nested(value) {
  if (value === null || value === undefined) return 'null';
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

// Fills `container` with the answer's table, replacing what was there.
export function renderTable(container, answer) {
  const columns = Array.isArray(answer.columns) ? answer.columns : [];
  const rows = Array.isArray(answer.rows) ? answer.rows : [];
  container.replaceChildren();
  if (columns.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No columns.';
    container.append(p);
    return;
  }
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const c of columns) {
    const th = document.createElement('th');
    th.textContent = c;
    head.append(th);
  }
  const body = document.createElement('tbody');
  // Cells are built detached and attached once: one layout for the whole table.
  const cellTemplate = document.createElement('td');
  for (const row of rows) {
    const tr = document.createElement('tr');
    const cells = Array.isArray(row) ? row : columns.map((c) => row?.[c]);
    for (let i = 0; i < columns.length; ++i) {
      const value = cells[i];
      const td = cellTemplate.cloneNode(false);
      if (value === null || value === undefined) td.className = 'null';
      else if (typeof value === 'number') td.className = 'number';
      td.textContent = cellText(value ?? null);
      tr.append(td);
    }
    body.append(tr);
  }
  table.append(body);
  if (rows.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No rows.';
    container.append(table, p);
    return;
  }
  container.append(table);
}
