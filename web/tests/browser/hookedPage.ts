// The built page served with one file's own test hooks (bundled for the
// browser), and a browser to open it in, for the tests of that file.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'esbuild';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser.ts';
import { HOOKS_BANNER, servePage, type PageServer } from './server.ts';

export interface HookedPages {
  // A new page at 1360×880, started, with the hooks loaded once `global` is set.
  open(): Promise<Page>;
  close(): Promise<void>;
}

// The built page in `dist` served with `hooksFile` (under tests/browser)
// bundled into `work` as its hooks.
export async function serveWithHooks(dist: string, hooksFile: string, work: string): Promise<PageServer> {
  const hooks = join(work, hooksFile.replace(/\.ts$/, '.js'));
  await build({
    entryPoints: [join(process.cwd(), 'tests', 'browser', hooksFile)], outfile: hooks, bundle: true,
    platform: 'browser', format: 'esm', target: 'es2020', logLevel: 'warning', banner: HOOKS_BANNER,
  });
  return servePage(dist, hooks);
}

export async function hookedPages(hooksFile: string, global: string): Promise<HookedPages> {
  const dist = process.env['QX_PAGE_DIST'] ?? '';
  if (!dist) throw new Error('QX_PAGE_DIST names the built page');
  const work = mkdtempSync(join(tmpdir(), 'qx-hooked-'));
  const server: PageServer = await serveWithHooks(dist, hooksFile, work);
  const browser: Browser = await launchChromium();
  return {
    async open() {
      const page = await browser.newPage({ viewport: { width: 1360, height: 880 } });
      await page.goto(`${server.url}/`);
      await page.waitForFunction(() => document.getElementById('statusRight')?.textContent !== '', null, { timeout: 15000 });
      await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
      await page.waitForFunction((name) => name in window, global, { timeout: 15000 });
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
