// The graph view of an answer: an SVG picture of its `nodes` and `edges` (the server's lists of
// the distinct entities the result holds). Circles are coloured by their first label and carry a
// caption; relationships are arrows with their type, self-loops arcs, parallel ones fanned out.
// The layout is a seeded force simulation of a fixed number of steps, run once per answer; after
// it the page only moves what the user drags.
//
// An answer names only the relationships its rows hold (MATCH (n) RETURN n holds none), so the
// picture also draws those that join the nodes shown: Studio asks for them in one statement
// (joiningQuery) and passes them to renderGraph beside the answer.
import { stringifyJson } from './json.js';

const SVG = 'http://www.w3.org/2000/svg';
export const MAX_NODES = 2000;
const RADIUS = 16;
const LINK = 110; // the length a relationship settles at
const FAN = 26; // distance between parallel relationships at their middle
const PALETTE = [
  '#4e8ef7', '#f2994a', '#27ae60', '#eb5757', '#9b51e0', '#2bb3c0',
  '#f2c94c', '#d96bb5', '#6fcf97', '#a1887f', '#56ccf2', '#bb6bd9',
];
const NO_LABEL = '#9aa5b1';
// Beyond these counts relationship types and tooltips are left out of the picture (a press on an
// element still shows all it holds): thousands of text elements would slow every frame.
const MAX_EDGE_LABELS = 500;
const MAX_TOOLTIPS = 500;

function svg(tag, attributes = {}) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, v);
  return el;
}

function hash(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; ++i) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

export function colourOf(node) {
  const label = Array.isArray(node.labels) && node.labels.length > 0 ? node.labels[0] : null;
  return label === null ? NO_LABEL : PALETTE[hash(label) % PALETTE.length];
}

export function captionOf(node) {
  const p = node.properties ?? {};
  let text = p.name ?? p.title ?? node.id;
  text = typeof text === 'string' ? text : stringifyJson(text);
  return text.length > 18 ? text.slice(0, 17) + '…' : text;
}

// A small seeded generator (mulberry32): the same answer always gets the same picture.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Positions for `count` nodes joined by `links` ([i, j] index pairs): sunflower start, then a
// fixed number of force steps (repulsion between near nodes found through a grid, springs along
// the links, a weak pull to the centre), with a temperature that falls to zero. Larger answers
// get fewer steps, so the work stays bounded.
export function layout(count, links, seed = 1) {
  const x = new Float64Array(count);
  const y = new Float64Array(count);
  const rand = random(seed);
  for (let i = 0; i < count; ++i) {
    const r = LINK * 0.6 * Math.sqrt(i + 0.5);
    const a = i * 2.399963229728653 + rand() * 0.2;
    x[i] = r * Math.cos(a);
    y[i] = r * Math.sin(a);
  }
  if (count < 2) return { x, y };
  const steps = count <= 300 ? 300 : count <= 1000 ? 150 : 100;
  const reach = LINK * 1.6; // repulsion reaches this far: the grid's cell size
  const reach2 = reach * reach;
  const k2 = LINK * LINK;
  const ends = new Int32Array(links.length * 2);
  links.forEach(([i, j], n) => {
    ends[2 * n] = i;
    ends[2 * n + 1] = j;
  });
  const dx = new Float64Array(count);
  const dy = new Float64Array(count);
  const cellOf = new Int32Array(count);
  const order = new Int32Array(count); // node numbers sorted by cell
  let start = new Int32Array(0); // first place in `order` of each cell, and one past the last
  let temperature = LINK * 2;
  const cooling = temperature / steps;
  for (let step = 0; step < steps; ++step) {
    dx.fill(0);
    dy.fill(0);
    // Bucket the nodes by cell (a counting sort into `order`).
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < count; ++i) {
      if (x[i] < minX) minX = x[i];
      if (x[i] > maxX) maxX = x[i];
      if (y[i] < minY) minY = y[i];
      if (y[i] > maxY) maxY = y[i];
    }
    const cols = Math.min(1024, Math.floor((maxX - minX) / reach) + 1);
    const rows = Math.min(1024, Math.floor((maxY - minY) / reach) + 1);
    const cells = cols * rows;
    if (start.length < cells + 1) start = new Int32Array(cells + 1);
    start.fill(0, 0, cells + 1);
    for (let i = 0; i < count; ++i) {
      const cx = Math.min(cols - 1, Math.floor((x[i] - minX) / reach));
      const cy = Math.min(rows - 1, Math.floor((y[i] - minY) / reach));
      cellOf[i] = cy * cols + cx;
      ++start[cellOf[i] + 1];
    }
    for (let c = 0; c < cells; ++c) start[c + 1] += start[c];
    const fill = start.slice(0, cells);
    for (let i = 0; i < count; ++i) order[fill[cellOf[i]]++] = i;
    // Repulsion: each pair of near nodes once, from the lower-numbered cell's side.
    for (let c = 0; c < cells; ++c) {
      const cx = c % cols;
      const cy = (c - cx) / cols;
      for (let a = start[c]; a < start[c + 1]; ++a) {
        const i = order[a];
        const xi = x[i];
        const yi = y[i];
        let fx = 0;
        let fy = 0;
        // The same cell after `a`, then the right, lower-left, lower and lower-right cells.
        for (let n = 0; n < 5; ++n) {
          let from;
          let to;
          if (n === 0) {
            from = a + 1;
            to = start[c + 1];
          } else {
            const ox = n === 1 ? 1 : n - 3;
            const oy = n === 1 ? 0 : 1;
            const nx = cx + ox;
            const ny = cy + oy;
            if (nx < 0 || nx >= cols || ny >= rows) continue;
            const d = ny * cols + nx;
            from = start[d];
            to = start[d + 1];
          }
          for (let b = from; b < to; ++b) {
            const j = order[b];
            let ex = xi - x[j];
            let ey = yi - y[j];
            let d2 = ex * ex + ey * ey;
            if (d2 >= reach2) continue;
            if (d2 < 0.01) {
              ex = rand() - 0.5;
              ey = rand() - 0.5;
              d2 = ex * ex + ey * ey + 0.01;
            }
            const f = k2 / d2;
            fx += ex * f;
            fy += ey * f;
            dx[j] -= ex * f;
            dy[j] -= ey * f;
          }
        }
        dx[i] += fx;
        dy[i] += fy;
      }
    }
    // Springs along the relationships.
    for (let n = 0; n < ends.length; n += 2) {
      const i = ends[n];
      const j = ends[n + 1];
      const ex = x[i] - x[j];
      const ey = y[i] - y[j];
      const f = Math.sqrt(ex * ex + ey * ey) / LINK;
      dx[i] -= ex * f;
      dy[i] -= ey * f;
      dx[j] += ex * f;
      dy[j] += ey * f;
    }
    for (let i = 0; i < count; ++i) {
      const gx = dx[i] - x[i] * 0.02;
      const gy = dy[i] - y[i] * 0.02;
      const d = Math.sqrt(gx * gx + gy * gy);
      if (d > 0) {
        const move = Math.min(d, temperature) / d;
        x[i] += gx * move;
        y[i] += gy * move;
      }
    }
    temperature = Math.max(temperature - cooling, 1);
  }
  return { x, y };
}

// An open arrowhead at (bx, by) pointing away from (fx, fy), as more of the same path: cheaper to
// draw than a marker on every relationship.
function head(fx, fy, bx, by) {
  const vx = bx - fx;
  const vy = by - fy;
  const l = Math.sqrt(vx * vx + vy * vy) || 1;
  const ux = vx / l;
  const uy = vy / l;
  const px = bx - ux * 8;
  const py = by - uy * 8;
  const f = (n) => n.toFixed(1);
  return ` M${f(px - uy * 4)},${f(py + ux * 4)} L${f(bx)},${f(by)} L${f(px + uy * 4)},${f(py - ux * 4)}`;
}

// The drawing of one relationship from the current positions: its path and the label's place.
function edgeGeometry(e, x, y) {
  const sx = x[e.s];
  const sy = y[e.s];
  if (e.s === e.t) {
    // A self-loop: an arc above the node, larger for each further loop.
    const size = RADIUS * 2.6 + e.fan * 14;
    const a1 = -Math.PI / 2 - 0.45;
    const a2 = -Math.PI / 2 + 0.45;
    const p1x = sx + RADIUS * Math.cos(a1);
    const p1y = sy + RADIUS * Math.sin(a1);
    const p2x = sx + RADIUS * Math.cos(a2);
    const p2y = sy + RADIUS * Math.sin(a2);
    const c2x = sx + size;
    const c2y = sy - size * 1.6;
    const d = `M${p1x},${p1y} C${sx - size},${c2y} ${c2x},${c2y} ${p2x},${p2y}` +
      head(c2x, c2y, p2x, p2y);
    return { d, lx: sx, ly: sy - size * 1.25 };
  }
  const tx = x[e.t];
  const ty = y[e.t];
  const vx = tx - sx;
  const vy = ty - sy;
  const len = Math.sqrt(vx * vx + vy * vy) || 1;
  if (e.offset === 0) {
    const ux = vx / len;
    const uy = vy / len;
    const ax = sx + ux * RADIUS;
    const ay = sy + uy * RADIUS;
    const bx = tx - ux * RADIUS;
    const by = ty - uy * RADIUS;
    return { d: `M${ax},${ay} L${bx},${by}` + head(ax, ay, bx, by), lx: (ax + bx) / 2, ly: (ay + by) / 2 - 3 };
  }
  // Parallel relationships: quadratic curves whose middles lie `offset` apart.
  const nx = -vy / len;
  const ny = vx / len;
  const cx = (sx + tx) / 2 + nx * e.offset * 2;
  const cy = (sy + ty) / 2 + ny * e.offset * 2;
  const toward = (px, py, qx, qy) => {
    const wx = qx - px;
    const wy = qy - py;
    const l = Math.sqrt(wx * wx + wy * wy) || 1;
    return [px + (wx / l) * RADIUS, py + (wy / l) * RADIUS];
  };
  const [ax, ay] = toward(sx, sy, cx, cy);
  const [bx, by] = toward(tx, ty, cx, cy);
  return {
    d: `M${ax},${ay} Q${cx},${cy} ${bx},${by}` + head(cx, cy, bx, by),
    lx: 0.25 * ax + 0.5 * cx + 0.25 * bx,
    ly: 0.25 * ay + 0.5 * cy + 0.25 * by,
  };
}

function describe(entity, isNode) {
  const lines = [];
  if (isNode) {
    lines.push(`node ${entity.id}` + (entity.labels?.length ? ' :' + entity.labels.join(':') : ''));
  } else {
    lines.push(`relationship ${entity.id} :${entity.type} (${entity.source} → ${entity.target})`);
  }
  for (const [k, v] of Object.entries(entity.properties ?? {})) {
    lines.push(`${k}: ${stringifyJson(v)}`);
  }
  return lines.join('\n');
}

// The nodes the picture of `answer` shows: the first MAX_NODES of its node list.
export function shownNodes(answer) {
  return (Array.isArray(answer.nodes) ? answer.nodes : []).slice(0, MAX_NODES);
}

// At most this many joining relationships are drawn: more would make the picture unusable.
export const MAX_JOINING = 10000;

// The statement and parameters that find the relationships between the nodes `answer` shows,
// or null when it shows none. Ids are sent as read (exact beyond 2^53 too).
export function joiningQuery(answer) {
  const ids = shownNodes(answer).map((n) => n.id);
  if (ids.length === 0) return null;
  return {
    query: 'MATCH (a)-[r]->(b) WHERE id(a) IN $ids AND id(b) IN $ids RETURN r LIMIT ' + MAX_JOINING,
    parameters: { ids },
  };
}

// Draws the answer into `container` (replacing what was there), with the relationships of
// `joining` (the edges of joiningQuery's answer) that the answer does not hold itself.
export function renderGraph(container, answer, joining = []) {
  container.replaceChildren();
  const allNodes = Array.isArray(answer.nodes) ? answer.nodes : [];
  const nodes = shownNodes(answer);
  // Ids are compared as text: one beyond 2^53 is an ExactNumber, not a number.
  const index = new Map();
  nodes.forEach((n, i) => index.set(String(n.id), i));
  const allEdges = Array.isArray(answer.edges) ? answer.edges : [];
  const edges = [];
  const seen = new Set();
  for (const e of Array.isArray(joining) ? allEdges.concat(joining) : allEdges) {
    const id = String(e.id);
    if (seen.has(id)) continue;
    const s = index.get(String(e.source));
    const t = index.get(String(e.target));
    if (s !== undefined && t !== undefined) {
      seen.add(id);
      edges.push({ data: e, s, t, offset: 0, fan: 0 });
    }
  }
  if (nodes.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No nodes or relationships in this answer.';
    container.append(p);
    return;
  }

  // Parallel relationships share a pair of nodes: each gets its own offset, measured along the
  // pair's own orientation so that opposite directions do not overlap.
  const groups = new Map();
  for (const e of edges) {
    const key = e.s < e.t ? `${e.s}:${e.t}` : `${e.t}:${e.s}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(e);
  }
  for (const group of groups.values()) {
    group.forEach((e, k) => {
      e.fan = k;
      if (e.s !== e.t && group.length > 1) {
        const o = (k - (group.length - 1) / 2) * FAN;
        e.offset = e.s < e.t ? o : -o;
      }
    });
  }

  // One spring per pair of nodes, however many relationships join them.
  const links = [...groups.values()].filter((g) => g[0].s !== g[0].t).map((g) => [g[0].s, g[0].t]);
  const seed = hash(nodes.map((n) => n.id).join(','));
  const { x, y } = layout(nodes.length, links, seed);

  const picture = svg('svg', { role: 'img', 'aria-label': 'graph of the answer' });
  const view = svg('g', { class: 'viewport' });
  const edgeLayer = svg('g', { class: 'edges' });
  const nodeLayer = svg('g', { class: 'nodes' });
  view.append(edgeLayer, nodeLayer);
  picture.append(view);

  const incident = nodes.map(() => []);
  const labelled = edges.length <= MAX_EDGE_LABELS;
  const edgeViews = edges.map((e) => {
    const g = svg('g', { class: 'edge', 'data-edge-id': String(e.data.id) });
    const path = svg('path');
    g.append(path);
    let label = null;
    if (labelled) {
      label = svg('text');
      label.textContent = String(e.data.type ?? '');
      g.append(label);
    }
    edgeLayer.append(g);
    const v = { e, g, path, label };
    incident[e.s].push(v);
    if (e.t !== e.s) incident[e.t].push(v);
    return v;
  });
  const drawEdge = (v) => {
    const geo = edgeGeometry(v.e, x, y);
    v.path.setAttribute('d', geo.d);
    if (v.label) {
      v.label.setAttribute('x', geo.lx.toFixed(1));
      v.label.setAttribute('y', geo.ly.toFixed(1));
    }
  };
  edgeViews.forEach(drawEdge);

  const nodeViews = nodes.map((n, i) => {
    const g = svg('g', {
      class: 'node', 'data-node-id': String(n.id),
      transform: `translate(${x[i].toFixed(1)},${y[i].toFixed(1)})`,
    });
    const circle = svg('circle', { r: String(RADIUS), fill: colourOf(n) });
    if (nodes.length <= MAX_TOOLTIPS) {
      const title = svg('title');
      title.textContent = describe(n, true);
      circle.append(title);
    }
    const caption = svg('text', { y: String(RADIUS + 13) });
    caption.textContent = captionOf(n);
    g.append(circle, caption);
    nodeLayer.append(g);
    return g;
  });

  // The view box: fitted to the picture, then moved by panning and the wheel.
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < nodes.length; ++i) {
    minX = Math.min(minX, x[i]);
    minY = Math.min(minY, y[i]);
    maxX = Math.max(maxX, x[i]);
    maxY = Math.max(maxY, y[i]);
  }
  // Fitted, but never drawn larger than one unit to a pixel: a small answer stays small.
  const margin = RADIUS * 4;
  const w = Math.max(maxX - minX + 2 * margin, container.clientWidth || 200);
  const h = Math.max(maxY - minY + 2 * margin, container.clientHeight || 200);
  const box = { x: (minX + maxX - w) / 2, y: (minY + maxY - h) / 2, w, h };
  const setBox = () => picture.setAttribute('viewBox', `${box.x} ${box.y} ${box.w} ${box.h}`);
  setBox();

  const details = document.createElement('div');
  details.className = 'graph-details';
  details.hidden = true;
  container.append(picture, details);
  if (allNodes.length > nodes.length || answer.entities_truncated) {
    const note = document.createElement('div');
    note.className = 'graph-note';
    note.textContent = allNodes.length > nodes.length
      ? `showing ${nodes.length.toLocaleString('en')} of ${allNodes.length.toLocaleString('en')} nodes`
      : 'the answer held more nodes and relationships than were sent';
    container.append(note);
  }

  const toPicture = (event) => {
    const m = picture.getScreenCTM();
    if (!m) return { x: 0, y: 0 };
    const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(m.inverse());
    return { x: p.x, y: p.y };
  };

  // Dragging a node moves it and redraws only its own relationships.
  let drag = null;
  nodeViews.forEach((g, i) => {
    g.addEventListener('pointerdown', (event) => {
      event.stopPropagation();
      g.setPointerCapture(event.pointerId);
      const p = toPicture(event);
      drag = { i, dx: x[i] - p.x, dy: y[i] - p.y, moved: false };
    });
    g.addEventListener('pointermove', (event) => {
      if (!drag || drag.i !== i) return;
      const p = toPicture(event);
      x[i] = p.x + drag.dx;
      y[i] = p.y + drag.dy;
      drag.moved = true;
      g.setAttribute('transform', `translate(${x[i].toFixed(1)},${y[i].toFixed(1)})`);
      incident[i].forEach(drawEdge);
    });
    const end = () => {
      if (drag && drag.i === i && !drag.moved) {
        for (const other of nodeViews) other.classList.remove('selected');
        g.classList.add('selected');
        details.textContent = describe(nodes[i], true);
        details.hidden = false;
      }
      drag = null;
    };
    g.addEventListener('pointerup', end);
    g.addEventListener('pointercancel', () => { drag = null; });
  });
  const edgeOf = new Map(edgeViews.map((v) => [v.g, v]));

  // Panning the background and zooming around the pointer; a press on a relationship shows it.
  let pan = null;
  picture.addEventListener('pointerdown', (event) => {
    const hit = event.target instanceof Element ? event.target.closest('.edge') : null;
    if (hit && edgeOf.has(hit)) {
      details.textContent = describe(edgeOf.get(hit).e.data, false);
      details.hidden = false;
      return;
    }
    const m = picture.getScreenCTM();
    pan = { cx: event.clientX, cy: event.clientY, x: box.x, y: box.y, scale: m ? m.a : 1 };
    picture.setPointerCapture(event.pointerId);
    picture.classList.add('panning');
    details.hidden = true;
    for (const other of nodeViews) other.classList.remove('selected');
  });
  picture.addEventListener('pointermove', (event) => {
    if (!pan) return;
    box.x = pan.x - (event.clientX - pan.cx) / pan.scale;
    box.y = pan.y - (event.clientY - pan.cy) / pan.scale;
    setBox();
  });
  const endPan = () => {
    pan = null;
    picture.classList.remove('panning');
  };
  picture.addEventListener('pointerup', endPan);
  picture.addEventListener('pointercancel', endPan);
  picture.addEventListener('wheel', (event) => {
    event.preventDefault();
    const p = toPicture(event);
    const factor = Math.exp(Math.max(-1, Math.min(1, event.deltaY * 0.002)));
    box.x = p.x - (p.x - box.x) * factor;
    box.y = p.y - (p.y - box.y) * factor;
    box.w *= factor;
    box.h *= factor;
    setBox();
  }, { passive: false });
}
