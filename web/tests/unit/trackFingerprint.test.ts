import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultAppConfig } from '../../src/common/deviceConfig.ts';
import type { AppConfig } from '../../src/common/deviceConfig.ts';
import { GATE_SIM_FIELDS, defaultTrackSim, newGate } from '../../src/common/track.ts';
import type { Roi } from '../../src/common/track.ts';
import { trackFingerprint } from '../../src/tracks/trackFingerprint.ts';
import { CloseGuard, UNSAVED_CLOSE_TEXT } from '../../src/controller/closeGuard.ts';

// A value other than the current one, of the same type.
function changed(v: unknown): unknown {
  if (typeof v === 'boolean') return !v;
  if (typeof v === 'number') return v + 1;
  if (v === 'lead') return 'cross';
  if (v === 'cross') return 'lead';
  throw new Error(`no edit for ${String(v)}`);
}

function baseConfig(): AppConfig {
  const c = defaultAppConfig();
  c.gates = [newGate('a', 'A', 'start', true), newGate('b', 'B', 'middle', true)];
  return c;
}

type Edit = [string, (c: AppConfig, roi: { r: Roi | null }) => void];
const edits: Edit[] = [
  ...GATE_SIM_FIELDS.map(([key]): Edit => [`gate ${key}`, (c) => {
    const sim = c.gates[1]!.sim as unknown as Record<string, unknown>;
    sim[key] = changed(sim[key]);
  }]),
  ...Object.keys(defaultTrackSim()).map((key): Edit => [`track ${key}`, (c) => {
    const sim = c.sim as unknown as Record<string, unknown>;
    sim[key] = changed(sim[key]);
  }]),
  ['gate label', (c) => void (c.gates[1]!.label = 'B2')],
  ['gate kind', (c) => void (c.gates[1]!.kind = 'finish')],
  ['gate enabled', (c) => void (c.gates[1]!.enabled = false)],
  ['gate order', (c) => void c.gates.reverse()],
  ['order rule', (c) => void (c.gateOrder = 'free')],
  ['aspect', (c) => void (c.aspect = '4:3')],
  ['timing priority', (c) => void (c.timingGatePriority = true)],
  ['dual aspect', (c) => void (c.dualAspect = true)],
  ['sample gap', (c) => void (c.learnGapSeconds = 0.5)],
  ['ROI', (_c, roi) => void (roi.r = { x: 0.1, y: 0.1, w: 0.5, h: 0.5 })],
  ['discriminator', (c) => void (c.gates[0]!.discriminator = { cols: 4, rows: 3, weights: new Array(12).fill(0.5), threshold: 0.1, auc: 0.9, positives: 3, negatives: 3 })],
];

test('every editable track field makes the track dirty and the close asks', async () => {
  const missed: string[] = [];
  for (const [name, edit] of edits) {
    const config = baseConfig();
    const roi = { r: null as Roi | null };
    const fp = () => trackFingerprint(config, roi.r, new Map(), new Map());
    const saved = fp();
    edit(config, roi);
    const asked: string[] = [];
    const guard = new CloseGuard({
      hasUnsavedChanges: () => fp() !== saved,
      confirmDiscard: (text) => void asked.push(text),
      notify: () => {},
      closeWindow: async () => {},
      destroyWindow: async () => {},
      errorText: String,
      later: () => {},
      wait: () => new Promise<void>(() => {}),
    });
    guard.handleCloseRequest({ preventDefault() {} });
    if (asked[0] !== UNSAVED_CLOSE_TEXT) missed.push(name);
  }
  assert.deepEqual(missed, []);
});

test('a retrained discriminator with the same counts is still a change', () => {
  const config = baseConfig();
  const d = { cols: 4, rows: 3, weights: new Array(12).fill(0.5), threshold: 0.1, auc: 0.9, positives: 3, negatives: 3 };
  config.gates[0]!.discriminator = d;
  const before = trackFingerprint(config, null, new Map(), new Map());
  config.gates[0]!.discriminator = { ...d, auc: 0.95 };
  assert.notEqual(trackFingerprint(config, null, new Map(), new Map()), before);
});
