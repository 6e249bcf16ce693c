// The ws package, loaded from web/: the compiled unit tests run from a
// folder outside it, where node's own lookup would not find the package.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type * as WsModule from 'ws';
import { repoRoot } from '../unit/support/native.ts';

export const ws = createRequire(join(repoRoot(), 'web', 'package.json'))('ws') as typeof WsModule;
