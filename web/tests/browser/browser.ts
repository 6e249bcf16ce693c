// Debian's chromium, headless, driven by playwright-core, with a fresh
// profile per launch.
import { chromium } from 'playwright-core';
import type { Browser, Page } from 'playwright-core';

export const CHROMIUM = process.env['QX_CHROMIUM'] ?? '/usr/bin/chromium';

// Software rendering, unless `gpu`: then SwiftShader stands in for a GPU
// (compositing and canvas drawing in the GPU process, as on a desktop).
const GPU_ARGS = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--enable-gpu-rasterization'];

export function launchChromium(extraArgs: readonly string[] = [], gpu = false): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: [...(gpu ? GPU_ARGS : ['--disable-gpu']), '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  });
}

export interface PageProblems {
  errors: string[];
}

// Every uncaught error and console error of the page, CSP refusals included.
export function watchProblems(page: Page): PageProblems {
  const problems: PageProblems = { errors: [] };
  page.on('pageerror', (error) => problems.errors.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.errors.push(`console: ${message.text()}`);
  });
  return problems;
}
