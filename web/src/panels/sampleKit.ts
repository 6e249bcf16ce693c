// Small pieces the sampling block and the test displays share: what they
// read, how they write scores and lines, and the heads with their help icons.
import type { OfflineTests } from '../controller/sampleVideoJudging.ts';
import type { SampleCapture } from '../controller/sampling.ts';
import type { TrackKeeper } from '../tracks/trackKeeper.ts';
import { helpIcon } from '../ui/blocks.ts';
import { el } from '../ui/dom.ts';

export interface SamplingSources {
  keeper: TrackKeeper;
  sampling: SampleCapture;
  tests: OfflineTests;
}

export const pct = (v: number): string => `${Math.round(v * 100)}%`;
export const share = (n: number, of: number): string => pct(of > 0 ? n / of : 0);

export function line(text: string, className = 'hint-line'): HTMLElement {
  return el('div', className, text);
}

// The text of the first reason that holds, else the button's own title.
export function firstReason(reasons: ReadonlyArray<readonly [boolean, string]>, title: string): string {
  return reasons.find(([holds]) => holds)?.[1] ?? title;
}

export function headOf(text: string, help: string): HTMLElement {
  const head = el('div', 'sample-head');
  head.append(el('span', 'sample-title', text), helpIcon(help));
  return head;
}
