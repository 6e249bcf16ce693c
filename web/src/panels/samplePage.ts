// The sample tab: one gate at a time, its judging parameters, the track's
// common parameters and the sample actions. Rebuilt from scratch on every refresh.
import { EVENT_PEAK_LABELS, EVENT_PEAK_VALUES, GATE_SIM_FIELDS, defaultGateSim, defaultTrackSim, effectiveSim } from '../common/track.ts';
import type { EventPeak, Gate, GateSim, TrackSim } from '../common/track.ts';
import { helpIcon, helpRow, labeledRow, paramGroup, roundTo4, section } from '../ui/blocks.ts';
import { el } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { NO_SOURCES, type GatePageSources } from './gatePage.ts';
import { button, checkBox, choiceSelect } from './panelKit.ts';
import { PARAM_HELP } from './paramTexts.ts';

export interface NumberRange {
  min: number;
  max: number;
  rounded: boolean;
}

// A committed entry of a number editor: null (ignored, nothing stored) for a
// cleared or non-numeric field, else the value held to the range and, for
// whole-number parameters, rounded with halves upwards.
export function numberEntryOf(valueAsNumber: number, range: NumberRange): number | null {
  if (!Number.isFinite(valueAsNumber)) return null;
  const v = Math.min(range.max, Math.max(range.min, valueAsNumber));
  return range.rounded ? Math.min(range.max, Math.max(range.min, Math.floor(v + 0.5))) : v;
}

function numberEditor(value: number, range: NumberRange, step: number, unit: string, onChange: (v: number) => void): HTMLElement {
  const wrap = el('span', 'row');
  const field = el('input');
  field.type = 'number';
  field.min = String(range.min);
  field.max = String(range.max);
  field.step = String(step);
  field.value = roundTo4(value);
  field.addEventListener('change', () => {
    const next = numberEntryOf(field.valueAsNumber, range);
    if (next === null) return;
    field.value = roundTo4(next);
    onChange(next);
  });
  wrap.append(field);
  if (unit) wrap.append(el('span', 'unit', unit));
  return wrap;
}

const GATE_RANGES = new Map<string, NumberRange>();
for (const [key, field] of GATE_SIM_FIELDS) if (field.kind === 'number') GATE_RANGES.set(key, field);

type CommonKey = 'cols' | 'maxCrossMs' | 'cooldownMs' | 'learnCrossSeconds' | 'learnSideSeconds' | 'learnSideMaxFrames';
// The track's common parameters as the track reader holds them.
const COMMON_ROWS: ReadonlyArray<readonly [CommonKey, string, NumberRange, number, string]> = [
  ['cols', '签名列数', { min: 8, max: 96, rounded: true }, 4, '列'],
  ['maxCrossMs', '最长穿门时长', { min: 100, max: 5000, rounded: false }, 50, 'ms'],
  ['cooldownMs', '冷却时间', { min: 100, max: 10000, rounded: false }, 50, 'ms'],
  ['learnCrossSeconds', '穿门目标时长', { min: 0.05, max: 0.1, rounded: false }, 0.01, '秒'],
  ['learnSideSeconds', '进门前 / 出门时长', { min: 0.05, max: 0.9, rounded: false }, 0.05, '秒'],
  ['learnSideMaxFrames', '侧翼帧数上限', { min: 5, max: 60, rounded: true }, 1, '帧'],
];

const SAMPLE_ACTIONS_HELP =
  '「单门测试」只判当前这个门；「采样调试」把一遍采样视频同时判所有门（没勾「参与判定」的也测）。两者都只核对模板准不准，不写入过门记录、不计时。样本点「保存」才会聚合进门特征并写进赛道文件，正式判定也只认已保存的那份。';
const OPEN_WHILE_RACING = '比赛进行中不能换采样视频：请先用顶栏「停止」结束比赛';

// What the sample page shows beyond the parameters: the sampling block and
// the track-test results, with their action buttons.
export interface SampleBlocks {
  samplingBlock(gate: Gate, ctx: UiContext): { block: Node | null; actions: Node[] };
  trackTest(ctx: UiContext): { results: Node | null; button: Node | null };
  trainDiscriminator(gateId: string): string;
}

export const NO_BLOCKS: SampleBlocks = {
  samplingBlock: () => ({ block: null, actions: [] }),
  trackTest: () => ({ results: null, button: null }),
  trainDiscriminator: () => '找不到这个门',
};

export function openSampleVideoButton(ctx: UiContext): HTMLButtonElement {
  const racing = ctx.app.isRacing;
  const b = button('打开采样视频', 'small', racing ? OPEN_WHILE_RACING : '载入眼镜 DVR 单路画面，用来截帧标定门特征', () => {
    if (ctx.app.isRacing) ctx.notify(OPEN_WHILE_RACING, 'warn');
    else void ctx.openSampleVideo();
  });
  b.id = 'openSampleVideo';
  b.disabled = racing;
  return b;
}

function placeActions(page: HTMLElement, nodes: Node[]): void {
  const bar = document.getElementById('sampleActions');
  if (bar) bar.replaceChildren(...nodes);
  else page.append(...nodes);
}

export function renderSamplePage(
  page: HTMLElement,
  ctx: UiContext,
  sources: GatePageSources = NO_SOURCES,
  blocks: SampleBlocks = NO_BLOCKS,
): void {
  page.replaceChildren();
  const gates = ctx.app.config.gates;
  const gate = gates.find((g) => g.id === ctx.samplingGateId) ?? gates[0] ?? null;
  if ((gate?.id ?? null) !== ctx.samplingGateId) ctx.setSamplingGate(gate?.id ?? null);

  const select = el('select', 'gate-select');
  if (gates.length === 0) {
    const option = el('option', '', '还没有赛道门');
    option.value = '';
    select.append(option);
    select.disabled = true;
  }
  for (const g of gates) {
    const option = el('option', '', `${g.label}（样本 ${sources.sampleCount(g.id)} 帧）`);
    option.value = g.id;
    option.selected = g.id === gate?.id;
    select.append(option);
  }
  select.addEventListener('change', () => {
    ctx.setSampleSetIndex(0);
    ctx.setSamplingGate(select.value === '' ? null : select.value);
    ctx.refresh();
  });
  page.append(labeledRow('当前门', select));

  if (!gate) {
    page.append(el('div', 'empty', '还没有赛道门：先到「赛道门」页新增一个'));
    placeActions(page, [openSampleVideoButton(ctx)]);
    return;
  }
  const sampling = blocks.samplingBlock(gate, ctx);
  if (sampling.block) page.append(sampling.block);
  page.append(gateParamsSection(gate, ctx, blocks));
  page.append(commonParamsSection(ctx));
  page.append(
    button('恢复通用参数默认', 'small ghost', '', () => {
      ctx.app.updateConfig((c) => {
        c.sim = defaultTrackSim();
      });
      ctx.refresh();
      ctx.notify('通用参数已恢复默认', 'ok');
    }),
  );
  const test = blocks.trackTest(ctx);
  if (test.results) page.append(test.results);
  const actions: Node[] = [openSampleVideoButton(ctx), ...sampling.actions];
  if (test.button) actions.push(test.button);
  actions.push(helpIcon(SAMPLE_ACTIONS_HELP));
  placeActions(page, actions);
}

// The gate's own set with one value replaced, over its effective parameters.
export function storeGateValue<K extends keyof GateSim>(ctx: UiContext, gateId: string, key: K, value: GateSim[K]): void {
  ctx.app.updateConfig((c) => {
    const g = c.gates.find((x) => x.id === gateId);
    if (!g) return;
    const eff = effectiveSim(g, c.sim);
    const own = {} as Record<string, unknown>;
    for (const [k] of GATE_SIM_FIELDS) own[k] = eff[k];
    own[key] = value;
    g.sim = own as unknown as GateSim;
  });
}

function gateParamsSection(gate: Gate, ctx: UiContext, blocks: SampleBlocks): HTMLElement {
  const sim: TrackSim = effectiveSim(gate, ctx.app.config.sim);
  const label = gate.label;
  const body: Node[] = [];

  const num = (key: keyof GateSim, text: string, step: number, unit = '', disabled = false): HTMLElement => {
    const range = GATE_RANGES.get(key) as NumberRange;
    const editor = numberEditor(sim[key] as number, range, step, unit, (v) => storeGateValue(ctx, gate.id, key, v as never));
    const row = helpRow(text, PARAM_HELP[key] ?? '', editor);
    row.dataset['param'] = key;
    if (disabled) for (const f of row.querySelectorAll('input')) f.disabled = true;
    return row;
  };
  const flag = (key: keyof GateSim, text: string, say: (on: boolean) => [string, 'ok' | 'warn']): HTMLElement => {
    const box = checkBox(sim[key] as boolean, (on) => {
      storeGateValue(ctx, gate.id, key, on as never);
      ctx.refresh();
      const [msg, level] = say(on);
      ctx.notify(msg, level);
    });
    const row = el('label', 'row');
    row.dataset['param'] = key;
    row.title = PARAM_HELP[key] ?? '';
    row.append(box, el('span', '', text));
    return row;
  };

  const seq = sim.sequenceMode;
  body.push(paramGroup('余量判定（单帧）', seq && sim.sequenceCoexist ? '与顺序判定并联' : seq ? '已被顺序判定替换，本组不生效' : '当前唯一判定方式'));
  body.push(
    num('crossThreshold', '穿门阈值', 0.01),
    num('leadMargin', '领先余量', 0.01),
    num('beforeCeiling', '进门前上限', 0.01),
    num('afterCeiling', '出门上限', 0.01),
    num('exitMargin', '出门余量', 0.01),
    num('confirmFrames', '确认帧数', 1, '帧'),
    num('confirmWindowMs', '确认窗口', 10, 'ms', sim.confirmContinuous),
    flag('confirmContinuous', '必须连续', (on) =>
      on ? [`「${label}」要求达标帧连续`, 'ok'] : [`「${label}」已允许闪断：在 ${Math.floor(sim.confirmWindowMs + 0.5)}ms 窗口内累计达标帧`, 'warn'],
    ),
  );

  body.push(paramGroup('顺序判定（窗口内凑命中帧）', seq ? '已启用' : '未启用'));
  body.push(
    flag('sequenceMode', '顺序判定（默认替换余量判定）', (on) =>
      on ? [`「${label}」已改用顺序判定：不再要求领先余量，漏判 / 误报都要重新核一遍`, 'warn'] : [`「${label}」已恢复「领先余量」判据`, 'ok'],
    ),
  );
  if (seq) {
    body.push(
      flag('sequenceCoexist', '与余量判定协同（任一命中即上报）', (on) =>
        on
          ? [`「${label}」已打开协同：余量 + 顺序两条路径并联，任一命中即上报，注意核对误报`, 'warn']
          : [`「${label}」已关闭协同：恢复为「顺序判定单独替换余量判定」`, 'ok'],
      ),
    );
  }
  body.push(
    num('sequenceWindowMs', '总窗口期', 50, 'ms'),
    num('seqBeforeFrames', '进门前达标帧数', 1, '帧'),
    num('seqBeforeThreshold', '进门前阈值', 0.01),
    num('seqCrossFrames', '穿门达标帧数', 1, '帧'),
    num('seqCrossThreshold', '穿门阈值（顺序）', 0.01),
    num('seqCloseMs', '收盘时长上限', 10, 'ms', !seq),
    num('seqPeakDrop', '峰值回落量', 0.005, '', !seq),
  );

  body.push(paramGroup('时序兜底（看一段时间的分数走势）', sim.temporalFallback ? '已启用' : '未启用'));
  body.push(
    flag('temporalFallback', '时序兜底判定（实验 · 误报偏高）', (on) =>
      on ? [`「${label}」已打开时序兜底：命中可能不再满足领先余量，注意核对`, 'warn'] : [`「${label}」已关闭时序兜底`, 'ok'],
    ),
    num('temporalWindowMs', '时序窗口', 50, 'ms', !sim.temporalFallback),
    num('temporalSideLead', '侧翼占优幅度', 0.005, '', !sim.temporalFallback),
  );

  body.push(paramGroup('判定性能（近似计算，默认关）', sim.coarsePrefilter ? '已启用' : '未启用'));
  body.push(
    flag('coarsePrefilter', '粗筛比对（先挑候选模板，判定跟不上时开）', (on) =>
      on ? [`「${label}」已打开粗筛比对：分数可能有千分位差异，先用 test --marks 对账`, 'warn'] : [`「${label}」已关闭粗筛：回到逐份全量比对`, 'ok'],
    ),
  );

  const tightened = sim.useLearned ? '学习式判别' : sim.competeMargin > 0 || sim.minCrossMs > 0 ? '已收紧' : '未启用';
  body.push(paramGroup('背景误报抑制（默认关）', tightened));
  const trained = gate.discriminator;
  body.push(
    num('minCrossMs', '最短穿门持续', 50, 'ms'),
    num('competeMargin', '跨门竞争余量', 0.01),
    flag('useLearned', '学习式判别（本门 vs 其它门）', (on) => {
      if (!on) return [`「${label}」已关闭学习式判别：回到模板相似度`, 'ok'];
      return trained
        ? [`「${label}」已打开学习式判别：命中按判别分判，记得保存赛道`, 'warn']
        : [`「${label}」还没有判别器：先点「训练判别器」，否则仍按模板相似度判`, 'warn'];
    }),
  );
  const train = button('训练判别器', 'small ghost', PARAM_HELP['trainButton'] ?? '', () => {
    const text = blocks.trainDiscriminator(gate.id);
    ctx.notify(text, text.includes('已训练') ? 'ok' : 'warn');
    ctx.refresh();
  });
  const trainedText = trained
    ? `判别器：正 ${trained.positives} / 负 ${trained.negatives}，AUC ${trained.auc.toFixed(2)}（0.5 = 与随机等价）`
    : '判别器：未训练 —— 点左侧按钮用当前采样池学一份';
  const trainRow = el('div', 'row');
  trainRow.append(train, el('span', 'hint', trainedText));
  body.push(trainRow);

  body.push(paramGroup('收尾与时刻'));
  const peak = choiceSelect('', EVENT_PEAK_VALUES, EVENT_PEAK_LABELS, sim.eventPeak);
  peak.title = PARAM_HELP['eventPeakSelect'] ?? '';
  peak.addEventListener('change', () => {
    const value = peak.value as EventPeak;
    if (value === sim.eventPeak) return;
    storeGateValue(ctx, gate.id, 'eventPeak', value);
    ctx.refresh();
    ctx.notify(`「${label}」的穿门时刻改按「${EVENT_PEAK_LABELS[value]}」取帧`, value === 'cross' ? 'warn' : 'ok');
  });
  const peakRow = helpRow('穿门时刻取帧', PARAM_HELP['eventPeak'] ?? '', peak);
  peakRow.dataset['param'] = 'eventPeak';
  body.push(peakRow, num('crossOffsetMs', '时刻补偿', 5, 'ms'));

  const restoreRow = el('div', 'row');
  restoreRow.append(
    button('恢复本门默认', 'small ghost', `把「${label}」的判定参数恢复出厂默认，其它门与通用参数都不动`, () => {
      ctx.app.updateConfig((c) => {
        const g = c.gates.find((x) => x.id === gate.id);
        if (g) g.sim = defaultGateSim();
      });
      ctx.refresh();
      ctx.notify(`「${label}」的判定参数已恢复默认`, 'ok');
    }),
  );
  body.push(restoreRow);
  return section('本门判定参数', ...body);
}

function commonParamsSection(ctx: UiContext): HTMLElement {
  const sim = ctx.app.config.sim;
  const rows = COMMON_ROWS.map(([key, label, range, step, unit]) => {
    const row = helpRow(
      label,
      PARAM_HELP[key] ?? '',
      numberEditor(sim[key], range, step, unit, (v) =>
        ctx.app.updateConfig((c) => {
          c.sim[key] = v;
        }),
      ),
    );
    row.dataset['param'] = key;
    return row;
  });
  return section('通用参数（所有门共用）', ...rows);
}
