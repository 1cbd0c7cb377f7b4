// Headless Debian chromium driven by playwright-core, which never downloads a browser of its own:
// the program is LUMIVALE_CHROMIUM, else the first chromium on PATH. A missing browser or driver
// is a failure with the message below, never a skip.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

export const BROWSER_NEEDS =
  'the Studio tests need Debian chromium (or LUMIVALE_CHROMIUM) and playwright-core in ' +
  'tests/e2e/node_modules: run make deps';

export function findChromium() {
  const named = process.env.LUMIVALE_CHROMIUM;
  if (named) {
    if (!existsSync(named)) throw new Error(`LUMIVALE_CHROMIUM names no file: ${named}`);
    return named;
  }
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error(BROWSER_NEEDS);
}

const FLAGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// A browser context on a fresh profile directory, removed again by close().
export async function launchBrowser() {
  let chromium;
  try {
    ({ chromium } = createRequire(import.meta.url)('playwright-core'));
  } catch {
    throw new Error(BROWSER_NEEDS);
  }
  const executablePath = findChromium();
  const profile = mkdtempSync(join(tmpdir(), 'lumivale-chromium-'));
  const args = [...FLAGS];
  // Root has no user namespaces for the browser's sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath, headless: true, args,
  });
  return {
    context,
    async close() {
      try {
        await context.close();
      } finally {
        rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}
