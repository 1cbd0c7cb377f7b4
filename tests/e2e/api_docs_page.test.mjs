// The API docs page in a real browser when its viewer cannot be loaded (no network, a blocked
// content-delivery network): the page says so and links the API description, never blank.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';

test('the API docs page names /api/openapi.json when its viewer cannot load', async () => {
  const server = await startServer({
    http: true, args: ['--api-key', 'lmv_e2e_api_docs_page_0123456789abcdef', '--grpc-listen', 'none'],
  });
  const browser = await launchBrowser();
  try {
    // Every request off this machine fails, as on a machine without a network.
    await browser.context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname),
      (route) => route.abort('internetdisconnected'));
    const page = await browser.context.newPage();
    await page.goto(`${server.httpUrl}/api/docs`);
    const fallback = page.locator('#docs-fallback');
    await fallback.waitFor({ state: 'visible', timeout: 20000 });
    assert.match(await fallback.innerText(), /could not be loaded/);
    assert.equal(await fallback.locator('a').getAttribute('href'), '/api/openapi.json');
    const described = await page.request.get(`${server.httpUrl}/api/openapi.json`);
    assert.equal(described.status(), 200);
  } finally {
    await browser.close();
    await server.stop();
  }
});
