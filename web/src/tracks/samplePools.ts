// Edits of the gates' sample pools, storing what a learning run grabbed, and
// training a gate's discriminator from the pools. Every edit schedules the
// pools' delayed save.
//
// Learning and marking take seconds of seeking: a run takes the keeper's
// generation when it starts and stores only while that still holds (no load
// or new track in between), merging its set into the pool as it is then, so
// edits made meanwhile are kept and no sample lands in another track.
import { trainDiscriminator } from '../common/discriminatorTraining.ts';
import { MAX_POOL_SAMPLES, compactSetIndices, pruneNearDuplicates } from '../common/pool.ts';
import type { Signature } from '../common/signature.ts';
import { renumberSetsBySource } from '../common/sampleSource.ts';
import { emptyTemplateSet, type CrossMark, type PoolSample } from '../common/track.ts';
import type { TrackKeeper } from './trackKeeper.ts';

export const TRACK_CHANGED = '赛道已切换：这次抽取的画面没有存进去';
export const UNKNOWN_GATE = '找不到这个门';
export const NO_CROSS_SAMPLES = '这个门还没有穿门样本：先采样，或载入带模板的赛道';
export const NOT_ENOUGH_SAMPLES = '样本不够：本门穿门帧至少 2 帧、负样本至少 2 帧（其它门的穿门帧或本门的进门前 / 出门帧）';

export function storeLearnedSet(
  keeper: TrackKeeper,
  generation: number,
  gateId: string,
  setIndex: number,
  samples: readonly PoolSample[],
): string | null {
  if (generation !== keeper.generation) return TRACK_CHANGED;
  const gate = keeper.gates().find((g) => g.id === gateId);
  if (!gate) return UNKNOWN_GATE;
  const pool = (keeper.pools.get(gateId) ?? []).filter((s) => s.setIndex !== setIndex);
  for (const s of samples) {
    pool.push(s);
    if (pool.length > MAX_POOL_SAMPLES) pool.shift();
  }
  const { samples: kept, dropped } = pruneNearDuplicates(pool);
  if (dropped) console.info(`[采样]「${gate.label}」有 ${dropped} 帧侧翼样本与穿门帧几乎同帧，已剔除（判定时不会再替穿门帧抢分）`);
  keeper.pools.set(gateId, kept);
  keeper.syncDetectors();
  keeper.scheduleSampleAutosave();
  return null;
}

// `marks`: the gate's whole new list, built by the caller from the list it
// read at the start; refused when the track changed since.
export function storeCrossMarks(keeper: TrackKeeper, generation: number, gateId: string, marks: CrossMark[]): string | null {
  if (generation !== keeper.generation) return TRACK_CHANGED;
  if (!keeper.gates().some((g) => g.id === gateId)) return UNKNOWN_GATE;
  keeper.marks.set(gateId, marks);
  keeper.scheduleSampleAutosave();
  return null;
}

// One mark out of the gate's list; the sets left are numbered again by source.
export function removeCrossMark(keeper: TrackKeeper, gateId: string, index: number): void {
  const marks = keeper.marks.get(gateId);
  if (!marks || !Number.isInteger(index) || index < 0 || index >= marks.length) return;
  const next = marks.filter((_, i) => i !== index);
  if (next.length) keeper.marks.set(gateId, renumberSetsBySource(next).slice());
  else keeper.marks.delete(gateId);
  keeper.scheduleSampleAutosave();
}

export function clearCrossMarks(keeper: TrackKeeper, gateId: string): void {
  keeper.marks.delete(gateId);
  keeper.scheduleSampleAutosave();
}

function emptyPool(keeper: TrackKeeper, gateId: string): void {
  keeper.pools.delete(gateId);
  clearGateSignatures(keeper, gateId);
}

// Empties the gate's templates in the edited and the committed track; live
// judging takes it up at once. False when the gate had none.
export function clearGateSignatures(keeper: TrackKeeper, gateId: string): boolean {
  const edited = keeper.gates().find((g) => g.id === gateId);
  const had = edited ? edited.signatures.before.length + edited.signatures.cross.length + edited.signatures.after.length > 0 : false;
  if (edited) edited.signatures = emptyTemplateSet();
  const committed = keeper.committedGate(gateId);
  if (committed) committed.signatures = emptyTemplateSet();
  keeper.syncDetectors();
  return had;
}

export function removeGateSample(keeper: TrackKeeper, gateId: string, index: number): void {
  const pool = keeper.pools.get(gateId);
  if (!pool || !Number.isInteger(index) || index < 0 || index >= pool.length) return;
  const next = pool.filter((_, i) => i !== index);
  if (next.length) keeper.pools.set(gateId, next);
  else emptyPool(keeper, gateId);
  keeper.scheduleSampleAutosave();
}

export function removeSampleSet(keeper: TrackKeeper, gateId: string, setIndex: number): void {
  const pool = keeper.pools.get(gateId);
  if (!pool) return;
  const next = compactSetIndices(pool.filter((s) => s.setIndex !== setIndex)).slice();
  if (next.length) keeper.pools.set(gateId, next);
  else emptyPool(keeper, gateId);
  keeper.scheduleSampleAutosave();
}

export function clearGateSamples(keeper: TrackKeeper, gateId: string): void {
  emptyPool(keeper, gateId);
  keeper.scheduleSampleAutosave();
}

const crossOf = (pool: readonly PoolSample[]): Signature[] => pool.filter((s) => s.phase === 'cross').map((s) => s.signature);

export function trainGateDiscriminator(keeper: TrackKeeper, gateId: string): string {
  const gates = keeper.gates();
  const gate = gates.find((g) => g.id === gateId);
  if (!gate) return UNKNOWN_GATE;
  const pool = keeper.pools.get(gateId) ?? [];
  const bySet = new Map<number, Signature[]>();
  for (const s of pool) {
    if (s.phase !== 'cross') continue;
    const list = bySet.get(s.setIndex);
    if (list) list.push(s.signature);
    else bySet.set(s.setIndex, [s.signature]);
  }
  const positives = bySet.size ? [...bySet.values()] : gate.signatures.cross.length ? [gate.signatures.cross.slice()] : [];
  if (!positives.length) return NO_CROSS_SAMPLES;
  const negatives: Signature[] = [];
  for (const other of gates) {
    if (other.id === gateId) continue;
    const p = keeper.pools.get(other.id);
    negatives.push(...(p ? crossOf(p) : other.signatures.cross));
  }
  negatives.push(...pool.filter((s) => s.phase !== 'cross').map((s) => s.signature));
  negatives.push(...gate.signatures.before, ...gate.signatures.after);
  const result = trainDiscriminator(positives, negatives);
  if (!result) return NOT_ENOUGH_SAMPLES;
  keeper.updateGate(gateId, (g) => {
    g.discriminator = result.disc;
  });
  const { disc, cv } = result;
  const check = cv.folds
    ? `，留一套验证 ${Math.round((cv.hits / Math.max(1, cv.total)) * 100)}%（${cv.hits}/${cv.total} 帧）`
    : '，套数不足未做交叉验证';
  console.info(`[判别器]「${gate.label}」训练完成：正 ${disc.positives} / 负 ${disc.negatives}，AUC ${disc.auc.toFixed(3)}${check}`);
  return `「${gate.label}」判别器已训练：AUC ${disc.auc.toFixed(2)}${check}；打开「学习式判别」并保存赛道后生效`;
}
