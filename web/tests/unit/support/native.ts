// Where the unit tests find the native build: the judge core module and
// qx-cli, overridable through QX_CORE_WASM and QX_CLI.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

export function repoRoot(): string {
  let dir = resolve(process.cwd());
  for (let i = 0; i < 12; i++) {
    if (existsSync(join(dir, 'web', 'package.json')) && existsSync(join(dir, 'core'))) return dir;
    const up = dirname(dir);
    if (up === dir) break;
    dir = up;
  }
  throw new Error(`no Quorvex source tree above ${process.cwd()}`);
}

function builtFile(envName: string, relative: string): string {
  const path = process.env[envName] || join(repoRoot(), relative);
  if (!existsSync(path)) throw new Error(`${path} is missing: build the native tree first or set ${envName}`);
  return path;
}

export const coreWasmPath = (): string => builtFile('QX_CORE_WASM', 'build/core/qx_core.wasm');
export const qxCliPath = (): string => builtFile('QX_CLI', 'build/cli/qx-cli');
// The frames qx-cli judges, written out (host/tests/frame_dump.cpp).
export const frameDumpPath = (): string => builtFile('QX_FRAME_DUMP', 'build/host/qx_frame_dump');
