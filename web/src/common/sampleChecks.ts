// What the sample page says about a gate's pool and a finished test: the
// pool's self-check against the lead margin, the single-gate test's diagnosis
// and why a track-test gate found nothing. Pure: figures in, texts out.
import { templateSeparation, templatesFromSamples } from './pool.ts';
import type { GateSim, PoolSample } from './track.ts';

// The smallest margin the self-check offers; a pool whose lead is below it
// cannot be helped by any margin and has to be sampled again.
export const MIN_OFFERED_MARGIN = 0.01;

const pct = (v: number, decimals = 0): string => `${(v * 100).toFixed(decimals)}%`;

// The pool's largest lead: per cross signature its score against all cross
// signatures less the larger of its scores against the two sides.
export function poolLead(pool: readonly PoolSample[]): number {
  return templateSeparation(templatesFromSamples(pool));
}

// The margin the self-check may offer for a lead: the lead rounded down to
// 0.01, and only when the gate then triggers (offered ≤ lead); null otherwise.
export function offeredMargin(lead: number): number | null {
  if (!Number.isFinite(lead) || lead < MIN_OFFERED_MARGIN) return null;
  let v = Math.max(MIN_OFFERED_MARGIN, Math.floor(lead * 100 + 1e-9) / 100);
  if (v > lead) v = Math.round((v - 0.01) * 100) / 100;
  return v >= MIN_OFFERED_MARGIN && v <= lead ? v : null;
}

export interface SelfCheck {
  // At or above the margin: the plain line; else the amber one.
  ok: boolean;
  text: string;
  // The margin a button may set, or null with the resample hint instead.
  offer: number | null;
  hint: string;
}

export function selfCheckOf(lead: number, margin: number): SelfCheck | null {
  if (!Number.isFinite(lead)) return null;
  if (lead >= margin) return { ok: true, text: `样本自检：最大领先 ${pct(lead, 1)}（领先余量 ${pct(margin, 1)}）`, offer: null, hint: '' };
  const text = `样本自检：最大领先 ${pct(lead, 1)} 低于领先余量 ${pct(margin, 1)} —— 按当前余量测不出这个门`;
  const offer = offeredMargin(lead);
  if (offer !== null) return { ok: false, text, offer, hint: '' };
  return {
    ok: false, text, offer: null,
    hint: `最大领先不到 ${pct(MIN_OFFERED_MARGIN, 1)}：调低余量也测不出这个门，请换更有代表性的时刻重新采一套（进门前拍远镜头、出门拍门已过去）`,
  };
}

export const offerMarginText = (v: number): string => `把余量调到 ${pct(v, 1)}`;

// The figures of one gate over a test.
export interface TestFigures {
  frames: number;
  qualified: number;
  maxCross: number;
  maxLead: number;
  crossings: number;
  ceilingBlocked: number;
  ceilingBlockSide: 'before' | 'after' | null;
  // Whether the templates' shape differed from the picture's, and how.
  mismatch: boolean;
  shapeNote: string;
}

type DiagnosisSim = Pick<GateSim, 'crossThreshold' | 'leadMargin' | 'beforeCeiling' | 'afterCeiling' | 'confirmFrames' | 'confirmContinuous' | 'confirmWindowMs'>;

const ceilingName = (side: 'before' | 'after' | null): string => (side === 'before' ? '进门前上限' : '出门上限');

// Why a single-gate test that ended found no hit; the first matching cause.
export function sampleTestDiagnosis(f: TestFigures, sim: DiagnosisSim, maxCrossMs: number): string {
  if (f.frames === 0) return '诊断：一帧都没扫到，视频没真正开始播放。点一下画面让它动起来，再点「单门测试」；如果画面是黑的，重新打开采样视频。';
  if (f.maxCross < sim.crossThreshold) {
    const text = `诊断：整段最像穿门的画面也只有 ${pct(f.maxCross)}，低于阈值 ${pct(sim.crossThreshold)}。多半是「穿门」模板没记在真正的穿门瞬间——重新拖到门框占满画面的时刻记录，或把阈值调到 ${pct(Math.max(0.2, f.maxCross * 0.9))} 左右。`;
    return f.mismatch ? `${text}另外模板画幅与当前画面不同（${f.shapeNote}），适配后分数会略降；想更准就按当前画幅重采一套。` : text;
  }
  if (f.maxLead < sim.leadMargin) {
    return `诊断：穿门画面够像（${pct(f.maxCross)}），但领先其它阶段只有 ${pct(f.maxLead)}，三个阶段区分度不够。换更有代表性的时刻记模板（进门前拍远镜头、出门拍门已过去），或把领先余量调到 ${pct(Math.max(0.02, f.maxLead * 0.7))}。`;
  }
  if (f.ceilingBlocked > 0) {
    const ceiling = f.ceilingBlockSide === 'before' ? sim.beforeCeiling : sim.afterCeiling;
    return `诊断：有 ${f.ceilingBlocked} 帧穿门分与领先量都够，却被「${ceilingName(f.ceilingBlockSide)}」否决了（当前 ${ceiling.toFixed(2)}，1.00 表示不限）。上限是用来压误报的，代价是可能把真穿门一起挡掉：先把这一项调回 1.00 确认能命中，再按误报帧的实际分数往回压。`;
  }
  if (f.crossings === 0) {
    const n = Math.round(sim.confirmFrames);
    const confirm = n <= 1 ? '当前是单帧即确认' : sim.confirmContinuous ? `当前要求连续 ${n} 帧` : `当前要求凑够 ${n} 帧（允许闪断，窗口 ${Math.round(sim.confirmWindowMs)}ms）`;
    return `诊断：单帧条件够了却没进入穿门序列，通常是穿门画面只闪了一两帧。${confirm} —— 把「穿门阈值」调低一点、把「确认帧数」调小，或打开「允许闪断」，也可以确认视频里确实穿过了这个门。`;
  }
  return `诊断：进入穿门 ${f.crossings} 次但都没收尾。检查「出门」模板是否记到了穿门之后的画面；没有出门模板时会靠「最长穿门时长」(${Math.round(maxCrossMs)} ms) 兜底收尾。`;
}

// The cause named after a track-test gate's figures when it had no hit.
export function trackTestWhy(f: TestFigures): string {
  if (f.qualified === 0 && f.ceilingBlocked > 0) return ` · 上限否决 ${f.ceilingBlocked} 帧：「${ceilingName(f.ceilingBlockSide)}」压太狠，先调回 1.00`;
  if (f.qualified === 0) return ' · 没有达标帧：模板不像或阈值太高';
  if (f.crossings === 0) return ' · 达标帧没熬过确认时长：把「穿门阈值」或「领先余量」放宽一档，或调小「确认时长」';
  return ` · 进入穿门 ${f.crossings} 次都没收尾：看「出门」模板，或调「最长穿门时长」`;
}
