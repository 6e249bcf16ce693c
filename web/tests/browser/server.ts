// A static server on 127.0.0.1 (random port) over the built page, sending the
// desktop's content security policy, plus the test hooks under "/__test/".
import { createServer } from 'node:http';
import type { Server } from 'node:http';
import { readdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { basename, extname, join, normalize } from 'node:path';
import type { Page } from 'playwright-core';

// Hook bundles carry a second copy of the page's modules beside the page's
// own; the media library would warn about its second copy on every page.
export const HOOKS_BANNER = { js: "delete globalThis[Symbol.for('mediabunny loaded')];" };

export const PAGE_POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; media-src 'self' blob: quorvex-media:; connect-src 'self' https: http: ws: wss:; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm',
};

export interface PageServer {
  url: string;
  close(): Promise<void>;
}

export async function servePage(distDir: string, hooksFile: string): Promise<PageServer> {
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const file = path === '/__test/hooks.js' ? hooksFile : join(distDir, normalize(path === '/' ? '/index.html' : path));
    try {
      if (!file.startsWith(distDir) && file !== hooksFile) throw new Error('outside');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': PAGE_POLICY,
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// The hooks are bundled without the page's hashed module name: the judge
// core is served to them under its plain name.
export async function routeCoreModule(page: Page, distDir: string): Promise<void> {
  const wasm = readdirSync(join(distDir, 'assets')).find((n) => /^qx_core\..*\.wasm$/.test(n));
  if (!wasm) throw new Error('no judge core module in the built page');
  await page.route('**/assets/qx_core.wasm', (route) =>
    route.fulfill({ path: join(distDir, 'assets', wasm), contentType: 'application/wasm' }));
}

export async function openHookedPage(page: Page, server: PageServer, distDir: string, global: string,
  media: readonly string[] = []): Promise<void> {
  for (const file of media) {
    await page.route(`**/__test/media/${basename(file)}`, (route) => route.fulfill({ path: file, contentType: 'video/mp4' }));
  }
  await routeCoreModule(page, distDir);
  await page.goto(`${server.url}/`);
  await page.addScriptTag({ url: '/__test/hooks.js', type: 'module' });
  await page.waitForFunction((name) => name in window, global, { timeout: 15000 });
}
