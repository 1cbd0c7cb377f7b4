// The graph view of an answer: an SVG picture of its `nodes` and `edges` (the server's lists of
// the distinct entities the result holds). Circles are coloured by their first label and carry a
// caption; relationships are arrows with their type, self-loops arcs, parallel ones fanned out.
// The layout is a seeded force simulation of a fixed number of steps, run once per answer; after
// it the page only moves what the user drags.

const SVG = 'http://www.w3.org/2000/svg';
export const MAX_NODES = 2000;
const RADIUS = 16;
const LINK = 90; // the length a relationship settles at
const FAN = 26; // distance between parallel relationships at their middle
const PALETTE = [
  '#4e8ef7', '#f2994a', '#27ae60', '#eb5757', '#9b51e0', '#2bb3c0',
  '#f2c94c', '#d96bb5', '#6fcf97', '#a1887f', '#56ccf2', '#bb6bd9',
];
const NO_LABEL = '#9aa5b1';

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
  text = typeof text === 'string' ? text : JSON.stringify(text);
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
// the links, a weak pull to the centre), with a temperature that falls to zero.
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
  const steps = count <= 300 ? 300 : 200;
  const cell = LINK * 2; // repulsion reaches this far
  const k2 = LINK * LINK;
  const dx = new Float64Array(count);
  const dy = new Float64Array(count);
  const next = new Int32Array(count);
  let temperature = LINK * 2;
  const cooling = temperature / steps;
  const grid = new Map();
  for (let step = 0; step < steps; ++step) {
    dx.fill(0);
    dy.fill(0);
    grid.clear();
    for (let i = 0; i < count; ++i) {
      const key = Math.floor(x[i] / cell) * 65536 + Math.floor(y[i] / cell);
      next[i] = grid.has(key) ? grid.get(key) : -1;
      grid.set(key, i);
    }
    for (let i = 0; i < count; ++i) {
      const cx = Math.floor(x[i] / cell);
      const cy = Math.floor(y[i] / cell);
      for (let gx = cx - 1; gx <= cx + 1; ++gx) {
        for (let gy = cy - 1; gy <= cy + 1; ++gy) {
          let j = grid.get(gx * 65536 + gy);
          while (j !== undefined && j >= 0) {
            if (j > i) {
              let ex = x[i] - x[j];
              let ey = y[i] - y[j];
              let d2 = ex * ex + ey * ey;
              if (d2 < 0.01) {
                ex = rand() - 0.5;
                ey = rand() - 0.5;
                d2 = ex * ex + ey * ey + 0.01;
              }
              if (d2 < cell * cell) {
                const f = k2 / d2;
                dx[i] += ex * f;
                dy[i] += ey * f;
                dx[j] -= ex * f;
                dy[j] -= ey * f;
              }
            }
            j = next[j];
          }
        }
      }
    }
    for (const [i, j] of links) {
      const ex = x[i] - x[j];
      const ey = y[i] - y[j];
      const d = Math.sqrt(ex * ex + ey * ey) || 0.01;
      const f = d / LINK;
      dx[i] -= ex * f;
      dy[i] -= ey * f;
      dx[j] += ex * f;
      dy[j] += ey * f;
    }
    for (let i = 0; i < count; ++i) {
      dx[i] -= x[i] * 0.02;
      dy[i] -= y[i] * 0.02;
      const d = Math.sqrt(dx[i] * dx[i] + dy[i] * dy[i]);
      if (d > 0) {
        const move = Math.min(d, temperature) / d;
        x[i] += dx[i] * move;
        y[i] += dy[i] * move;
      }
    }
    temperature = Math.max(temperature - cooling, 1);
  }
  return { x, y };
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
    const d = `M${p1x},${p1y} C${sx - size},${sy - size * 1.6} ${sx + size},${sy - size * 1.6} ${p2x},${p2y}`;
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
    return { d: `M${ax},${ay} L${bx},${by}`, lx: (ax + bx) / 2, ly: (ay + by) / 2 - 3 };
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
    d: `M${ax},${ay} Q${cx},${cy} ${bx},${by}`,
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
    lines.push(`${k}: ${JSON.stringify(v)}`);
  }
  return lines.join('\n');
}

// Draws the answer into `container` (replacing what was there).
export function renderGraph(container, answer) {
  container.replaceChildren();
  const allNodes = Array.isArray(answer.nodes) ? answer.nodes : [];
  const nodes = allNodes.slice(0, MAX_NODES);
  const index = new Map();
  nodes.forEach((n, i) => index.set(n.id, i));
  const allEdges = Array.isArray(answer.edges) ? answer.edges : [];
  const edges = [];
  for (const e of allEdges) {
    const s = index.get(e.source);
    const t = index.get(e.target);
    if (s !== undefined && t !== undefined) edges.push({ data: e, s, t, offset: 0, fan: 0 });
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

  const links = edges.filter((e) => e.s !== e.t).map((e) => [e.s, e.t]);
  const seed = hash(nodes.map((n) => n.id).join(','));
  const { x, y } = layout(nodes.length, links, seed);

  const picture = svg('svg', { role: 'img', 'aria-label': 'graph of the answer' });
  const defs = svg('defs');
  const marker = svg('marker', {
    id: 'arrow', viewBox: '0 0 10 10', refX: '10', refY: '5',
    markerWidth: '7', markerHeight: '7', orient: 'auto-start-reverse',
  });
  marker.append(svg('path', { d: 'M0,0 L10,5 L0,10 z' }));
  defs.append(marker);
  const view = svg('g', { class: 'viewport' });
  const edgeLayer = svg('g', { class: 'edges' });
  const nodeLayer = svg('g', { class: 'nodes' });
  view.append(edgeLayer, nodeLayer);
  picture.append(defs, view);

  const incident = nodes.map(() => []);
  const edgeViews = edges.map((e) => {
    const g = svg('g', { class: 'edge', 'data-edge-id': String(e.data.id) });
    const path = svg('path', { 'marker-end': 'url(#arrow)' });
    const label = svg('text');
    label.textContent = String(e.data.type ?? '');
    g.append(path, label);
    edgeLayer.append(g);
    const v = { e, g, path, label };
    incident[e.s].push(v);
    if (e.t !== e.s) incident[e.t].push(v);
    return v;
  });
  const drawEdge = (v) => {
    const geo = edgeGeometry(v.e, x, y);
    v.path.setAttribute('d', geo.d);
    v.label.setAttribute('x', geo.lx.toFixed(1));
    v.label.setAttribute('y', geo.ly.toFixed(1));
  };
  edgeViews.forEach(drawEdge);

  const nodeViews = nodes.map((n, i) => {
    const g = svg('g', {
      class: 'node', 'data-node-id': String(n.id),
      transform: `translate(${x[i].toFixed(1)},${y[i].toFixed(1)})`,
    });
    const circle = svg('circle', { r: String(RADIUS), fill: colourOf(n) });
    const title = svg('title');
    title.textContent = describe(n, true);
    const caption = svg('text', { y: String(RADIUS + 13) });
    caption.textContent = captionOf(n);
    circle.append(title);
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
