// The edited track's fingerprint: the settings that make a track worth
// saving, cheap enough to compare every few frames. Equal to the fingerprint
// taken at the last save or load means nothing is unsaved.
import type { AppConfig } from '../common/deviceConfig.ts';
import { GATE_SIM_FIELDS, defaultTrackSim } from '../common/track.ts';
import type { CrossMark, Gate, PoolSample, Roi, TrackSim } from '../common/track.ts';

const bit = (on: unknown): string => (on ? '1' : '0');

function gatePart(g: Gate): string {
  const s = g.sim;
  const d = g.discriminator;
  return [
    g.id, g.label, g.kind, bit(g.enabled), s.crossThreshold ?? 0, s.leadMargin ?? 0, s.beforeCeiling ?? 1,
    s.afterCeiling ?? 1, s.exitMargin ?? 0, s.crossOffsetMs ?? 0, s.eventPeak ?? 'lead', bit(s.coarsePrefilter),
    s.competeMargin ?? 0, s.minCrossMs ?? 0, bit(s.useLearned),
    d ? `${d.cols}x${d.rows}|${d.threshold}|${d.positives}/${d.negatives}` : '-',
    `${g.signatures.before.length},${g.signatures.cross.length},${g.signatures.after.length}`,
    // Every other stored parameter too: an edit the list above misses would
    // otherwise be lost without a question.
    GATE_SIM_FIELDS.map(([key]) => String(s[key])).join(','),
    d ? `${d.auc}|${d.weights.length}` : '-',
  ].join('|');
}

const TRACK_SIM_KEYS = Object.keys(defaultTrackSim()) as (keyof TrackSim)[];

function listPart(lists: ReadonlyMap<string, ReadonlyArray<PoolSample | CrossMark>>): string {
  const parts: string[] = [];
  for (const [id, list] of lists) {
    let sum = 0;
    for (const item of list) sum += typeof item.mediaTime === 'number' ? item.mediaTime : 0;
    parts.push(`${id}|${list.length}|${sum.toFixed(2)}`);
  }
  return parts.join(';');
}

export function trackFingerprint(
  config: AppConfig,
  roi: Roi | null,
  pools: ReadonlyMap<string, readonly PoolSample[]>,
  marks: ReadonlyMap<string, readonly CrossMark[]>,
): string {
  const s = config.sim;
  return [
    config.aspect, config.gateOrder, bit(config.timingGatePriority), bit(config.dualAspect), config.learnGapSeconds,
    s.cols, s.crossThreshold, s.leadMargin, s.exitMargin, s.maxCrossMs, s.cooldownMs, s.crossOffsetMs, s.eventPeak,
    bit(s.coarsePrefilter), s.competeMargin, s.minCrossMs, bit(s.useLearned), s.learnCrossSeconds,
    s.learnSideSeconds, s.learnSideMaxFrames,
    roi ? `${roi.x},${roi.y},${roi.w},${roi.h}` : '-',
    config.gates.map(gatePart).join(';'),
    TRACK_SIM_KEYS.map((key) => String(s[key])).join(','),
    listPart(pools),
    listPart(marks),
  ].join('|');
}
