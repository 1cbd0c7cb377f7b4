// One statement over the HTTP query route and over the WebSocket channel, authorised by an API
// key: what the tests that check every front end answers send.
import { createRequire } from 'node:module';
import { NEEDS_MESSAGE } from './server.mjs';

const WebSocket = (() => {
  try {
    return createRequire(import.meta.url)('ws');
  } catch {
    throw new Error(NEEDS_MESSAGE);
  }
})();

// One statement over HTTP: [status, body].
export async function httpQuery(server, key, query) {
  const r = await fetch(`${server.httpUrl}/api/query`, {
    method: 'POST', headers: { 'x-api-key': key, 'content-type': 'application/json' },
    body: JSON.stringify({ query }),
  });
  return [r.status, await r.text()];
}

// One statement over HTTP that must succeed: its parsed answer (throws with the body otherwise).
export async function httpAnswer(server, key, query) {
  const [status, body] = await httpQuery(server, key, query);
  if (status !== 200) throw new Error(`HTTP ${status}: ${body}`);
  return JSON.parse(body);
}

// One statement over WebSocket: its complete or error reply, with `rows`, the rows of its result
// messages as objects keyed by column.
export function wsQuery(server, key, query) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.httpPort}/ws`, { headers: { 'x-api-key': key } });
  ws.on('error', () => {});
  const rows = [];
  return new Promise((resolve) => {
    ws.on('open', () => ws.send(JSON.stringify({ type: 'query', id: 'q1', query })));
    ws.on('message', (data) => {
      const reply = JSON.parse(data.toString());
      if (reply.type === 'result') {
        rows.push(Object.fromEntries(reply.columns.map((column, i) => [column, reply.row[i]])));
      } else if (reply.type === 'complete' || reply.type === 'error') {
        ws.close();
        resolve({ ...reply, rows });
      }
    });
  });
}
