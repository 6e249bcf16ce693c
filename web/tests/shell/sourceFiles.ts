// The page's own TypeScript sources, for the checks that read them as text.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

export const SRC_DIR = resolve(process.cwd(), 'src');

export interface SourceFile {
  path: string; // relative to web/src, with "/"
  text: string;
}

export function sourceFiles(dir = SRC_DIR): SourceFile[] {
  return readdirSync(dir).sort().flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    if (!name.endsWith('.ts')) return [];
    return [{ path: relative(SRC_DIR, full).split('\\').join('/'), text: readFileSync(full, 'utf8') }];
  });
}
