// Studio's page timings in headless chromium against a real server on loopback (run by hand:
//   node benchmarks/studio_bench.mjs [runs]
// with LUMIVALE_SERVER naming the server program, default build/server/lumivale-server).
// Prints the median and the slowest of each figure:
//   connect screen  navigation start to a usable key field (the modules have run), by the page's
//                   clock and as the driver sees it
//   graph           1,000 nodes and 2,000 relationships laid out and drawn (tab click to the
//                   next frame, the request for the relationships between the nodes included)
//   table           a 10,000-row answer rendered (answer received to the next frame)
//   table 50k       a 50,000-row answer of integers, floats, texts, maps and nodes (made here and
//                   handed to the page in place of the server's, which sends at most 10,000
//                   rows) parsed and rendered (answer received to the next frame)
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startServer } from '../tests/e2e/lib/server.mjs';
import { launchBrowser } from '../tests/e2e/lib/browser.mjs';

const KEY = 'lmv_0123456789abcdef0123456789abcdef';
const runs = Number(process.argv[2] ?? 15);
if (!process.env.LUMIVALE_SERVER) {
  const built = fileURLToPath(new URL('../build/server/lumivale-server', import.meta.url));
  if (!existsSync(built)) throw new Error('build the server first, or set LUMIVALE_SERVER');
  process.env.LUMIVALE_SERVER = built;
}

async function query(server, text) {
  const r = await fetch(`${server.httpUrl}/api/query`, {
    method: 'POST',
    headers: { 'x-api-key': KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ query: text }),
  });
  if (!r.ok) throw new Error(`${text}: ${r.status} ${await r.text()}`);
  return r.json();
}

function summary(name, values, target) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const worst = sorted[sorted.length - 1];
  console.log(`${name.padEnd(16)} median ${median.toFixed(1).padStart(7)} ms   slowest ` +
    `${worst.toFixed(1).padStart(7)} ms   target < ${target} ms   (${values.length} runs)`);
}

const server = await startServer({ http: true, args: ['--api-key', KEY, '--grpc-listen', 'none'] });
const browser = await launchBrowser();
try {
  await query(server, 'UNWIND range(0, 999) AS i CREATE (:B {name: "n" + i, i: i})');
  await query(server, 'MATCH (b:B) WITH collect(b) AS bs ' +
    'UNWIND range(0, 1999) AS j WITH bs[j % 1000] AS a, bs[(j * 7 + 13) % 1000] AS b ' +
    'CREATE (a)-[:L]->(b)');
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });

  // The page's own clock: its modules run before DOMContentLoaded ends, and the first of them
  // shows the connect screen and focuses the key field synchronously. The driver's view adds
  // its own round trips.
  const connect = [];
  const driver = [];
  for (let i = 0; i < runs; ++i) {
    const t0 = Date.now();
    await page.goto(`${server.httpUrl}/`, { waitUntil: 'commit' });
    await page.locator('#api-key').waitFor({ state: 'visible' });
    await page.waitForFunction(() => document.activeElement?.id === 'api-key');
    driver.push(Date.now() - t0);
    connect.push(await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return nav.domContentLoadedEventEnd - nav.startTime;
    }));
  }
  await page.fill('#api-key', KEY);
  await page.click('#connect');
  await page.locator('#workspace').waitFor({ state: 'visible' });

  const graph = [];
  for (let i = 0; i < runs; ++i) {
    await page.click('#tab-table');
    await page.fill('#editor', `MATCH (a:B)-[r:L]->(b:B) WHERE ${i} >= 0 RETURN a, r, b`);
    await page.click('#run');
    await page.locator('#status').filter({ hasText: /^2000 rows/ }).waitFor();
    graph.push(await page.evaluate(async () => {
      const t = performance.now();
      document.getElementById('tab-graph').click();
      // The picture comes after the request for the relationships between its nodes.
      await new Promise((resolve) => {
        const panel = document.getElementById('graph');
        if (panel.querySelector('svg')) return resolve();
        const observer = new MutationObserver(() => {
          if (panel.querySelector('svg')) {
            observer.disconnect();
            resolve();
          }
        });
        return observer.observe(panel, { childList: true });
      });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      if (document.querySelectorAll('#graph [data-node-id]').length !== 1000 ||
          document.querySelectorAll('#graph [data-edge-id]').length !== 2000) {
        throw new Error('the picture does not hold the whole answer');
      }
      return performance.now() - t;
    }));
  }

  const table = [];
  await page.click('#tab-table');
  for (let i = 0; i < runs; ++i) {
    await page.locator('#status').filter({ hasText: /rows/ }).waitFor();
    await page.fill('#editor', `UNWIND range(1, 10000) AS i RETURN i, "row " + i AS label, {a: i, b: [i, ${i}]} AS m`);
    table.push(await page.evaluate(async () => {
      performance.clearResourceTimings();
      document.getElementById('run').click();
      // The table is built in one go when the answer arrives: the observer sees it at once.
      await new Promise((resolve) => {
        const panel = document.getElementById('result-table');
        const observer = new MutationObserver(() => {
          if (panel.querySelector('tbody tr[aria-rowindex="2"]')) {
            observer.disconnect();
            resolve();
          }
        });
        observer.observe(panel, { childList: true });
      });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const end = performance.now();
      const fetched = performance.getEntriesByType('resource')
        .filter((e) => e.name.endsWith('/api/query')).pop();
      return end - fetched.responseEnd;
    }));
  }

  // The server's answer form, written as the server writes it: floats keep their decimal point.
  const ROWS = 50000;
  const parts = [];
  for (let i = 0; i < ROWS; ++i) {
    parts.push(`[${i},"row ${i}",${i}.5,{"a":${i},"b":[${i},2.0]},` +
      `{"_type":"node","id":${i},"labels":["P"],"properties":{"name":"n${i}","w":${i % 7}.0}}]`);
  }
  const big = `{"columns":["i","label","f","m","n"],"edges":[],"entities_truncated":false,` +
    `"execution_time_ms":1.0,"nodes":[],"parsing_time_ms":0.1,"planning_time_ms":0.1,` +
    `"query_type":"Read","rows":[${parts.join(',')}],"stats":{},"time_ms":12.5,` +
    `"total_rows":${ROWS},"truncated":false}`;
  await page.route('**/api/query', (route) => {
    const body = route.request().postData() ?? '';
    if (!body.includes('fifty thousand')) return route.continue();
    return route.fulfill({ status: 200, contentType: 'application/json', body: big });
  });
  const table50k = [];
  for (let i = 0; i < runs; ++i) {
    await page.fill('#editor', `RETURN 'fifty thousand', ${i}`);
    table50k.push(await page.evaluate(async (rows) => {
      performance.clearResourceTimings();
      document.getElementById('status').textContent = '';
      document.getElementById('run').click();
      await new Promise((resolve) => {
        const status = document.getElementById('status');
        const observer = new MutationObserver(() => {
          if (status.textContent.startsWith(`${rows} rows`)) {
            observer.disconnect();
            resolve();
          }
        });
        observer.observe(status, { childList: true, characterData: true, subtree: true });
      });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const end = performance.now();
      const fetched = performance.getEntriesByType('resource')
        .filter((e) => e.name.endsWith('/api/query')).pop();
      return end - fetched.responseEnd;
    }, ROWS));
  }
  await page.unroute('**/api/query');

  summary('connect screen', connect, 300);
  summary('  as the driver', driver, 300);
  summary('graph 1k/2k', graph, 500);
  summary('table 10k rows', table, 300);
  summary('table 50k rows', table50k, 1000);
} finally {
  await browser.close();
  await server.stop();
}
