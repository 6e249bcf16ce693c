// The sampling block of the sample page: sample sets, the sampling gap, cross
// marks, coverage, the self-check and the single-gate test of the selected
// gate, over the track keeper's pools and marks, the sample capture and the
// offline tests. Rebuilt with the page; what must survive a rebuild (open
// mark groups, an armed clear) is kept here.
import { clampIndex, formatMinSec, SAMPLE_GAP_HELP } from '../common/format.ts';
import {
  DEFAULT_SAMPLE_GAP, MAX_SAMPLE_SETS, SAMPLE_GAP_PRESETS, dominantSampleGap, learnWindowLayout, learnWindowOfSim,
  normalizeSampleGap, phaseLabel, representativeCrossSample, sampleCoverage, templateSource, trackSampleGap,
} from '../common/pool.ts';
import { offerMarginText, poolLead, sampleTestDiagnosis, selfCheckOf } from '../common/sampleChecks.ts';
import { groupMarksBySet } from '../common/sampleSource.ts';
import { effectiveSim, type CrossMark, type Gate, type PoolSample } from '../common/track.ts';
import { clearGateSamples, removeCrossMark, removeSampleSet, trainGateDiscriminator } from '../tracks/samplePools.ts';
import { helpIcon } from '../ui/blocks.ts';
import { el } from '../ui/dom.ts';
import { thumbnail } from '../ui/thumbnail.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { button, tag } from './panelKit.ts';
import { storeGateValue, type SampleBlocks } from './samplePage.ts';
import { firstReason, headOf, line, pct, share, type SamplingSources } from './sampleKit.ts';
import { hitList, testHitsOf, sampleTestLiveText, trackTestButton, trackTestResults } from './testDisplays.ts';

export type { SamplingSources } from './sampleKit.ts';

// Display state that outlives a rebuild of the page (lost on reload).
const openMarkGroups = new Set<string>();
// The self-check's lead per pool: scoring every crossing frame against the
// whole pool takes a good part of a second for 15 sets, and an edited pool is
// always a new list (the pool edits never change one in place).
const leadOfPool = new WeakMap<readonly PoolSample[], number>();
function cachedLead(pool: readonly PoolSample[]): number {
  let lead = leadOfPool.get(pool);
  if (lead === undefined) {
    lead = poolLead(pool);
    leadOfPool.set(pool, lead);
  }
  return lead;
}
// The gate whose "清空样本" was pressed once: the second press clears.
let clearArmedFor: string | null = null;

const NO_GATE = '请先在上方「当前门」里选一个门';
const FULL_CLICK = '最多 15 套：再多也不会更准，可以先「删除」再学';
const GRID = '当前是 4 通道（2×2 四宫格）';
const MARK_HELP =
  '标记 = 「这个门在这一帧真的穿过去了」的真值：记录采样视频原片名 / 完整路径 / 转换缓存 id + 时间轴时刻 + 这一帧的签名与缩略图，不参与判定。**同一段视频的标记算一套，多段视频就是多套**，验证测试可按套逐段跑。随赛道文件（.race）保存；命令行 qx-cli marks / show 会列出来，缓存还在就优先读 数据目录/cache/<id>.mp4。标记只对原片有效：换视频后时间轴对不上，需要在新视频上重新标记。';
const HEAD_HELP =
  '样本 = 教判定用的三阶段帧（进门前 / 穿门 / 出门），每次「新建样本」抽一套；标记 = 只留真值的单帧，不参与判定。样本点「保存」才会聚合进门特征并写进赛道文件。';
const SETS_HELP = '每套一行：显示穿门时刻预览、三阶段是否齐全与总帧数（预览图随赛道文件一起保存）；「删除」删掉这一整 3 阶段的帧，不提供单帧删除。';
const ms = (seconds: number): number => Math.round(seconds * 1000);
const hasTime = (s: { mediaTime?: number }): s is { mediaTime: number } => typeof s.mediaTime === 'number' && Number.isFinite(s.mediaTime);

// Runs a grab with the button showing it busy; an error restores the button
// (a page rebuilt meanwhile is rebuilt again) and becomes the status.
async function grabbing(b: HTMLButtonElement, busy: string, idle: string, ctx: UiContext, run: () => Promise<string | null>): Promise<boolean> {
  b.textContent = busy;
  b.disabled = true;
  const error = await run();
  if (!error) return true;
  b.textContent = idle;
  b.disabled = false;
  if (!b.isConnected) ctx.refresh();
  ctx.notify(error, 'err');
  return false;
}

// The gate's own gap once it has samples, else the track's setting.
export function sampleGapOf(pool: readonly PoolSample[], trackGap: number): number {
  return pool.length ? (dominantSampleGap(pool) ?? DEFAULT_SAMPLE_GAP) : normalizeSampleGap(trackGap);
}

function setsOf(pool: readonly PoolSample[]): Array<[number, PoolSample[]]> {
  const sets = new Map<number, PoolSample[]>();
  for (const s of pool) {
    const list = sets.get(s.setIndex);
    if (list) list.push(s);
    else sets.set(s.setIndex, [s]);
  }
  return [...sets.entries()].sort((a, b) => a[0] - b[0]);
}

// The set's middle crossing frame by time, else its first frame.
function representative(samples: readonly PoolSample[]): PoolSample {
  return representativeCrossSample(samples) ?? (samples[0] as PoolSample);
}

export function samplingBlocks(src: SamplingSources): SampleBlocks {
  return {
    samplingBlock: (gate, ctx) => samplePoolSection(gate, ctx, src),
    trackTest: (ctx) => ({ results: trackTestResults(ctx, src), button: trackTestButton(ctx, src) }),
    trainDiscriminator: (id) => trainGateDiscriminator(src.keeper, id),
  };
}

interface Figures {
  crossMs: number;
  gapMs: number;
  crossFrames: number;
  setFrames: number;
  side: number;
  sideTarget: number;
  sideSeconds: number;
}

function figuresOf(ctx: UiContext, gap: number): Figures {
  const sim = ctx.app.config.sim;
  const l = learnWindowLayout(ctx.app.source.frameDuration, gap, learnWindowOfSim(sim));
  const crossFrames = l.back + 1 + l.front;
  return {
    crossMs: ms(sim.learnCrossSeconds), gapMs: ms(gap), crossFrames, setFrames: crossFrames + 2 * l.side, side: l.side,
    sideTarget: l.sideTarget, sideSeconds: sim.learnSideSeconds,
  };
}

export function samplePoolSection(gate: Gate, ctx: UiContext, src: SamplingSources): { block: Node; actions: Node[] } {
  const { keeper, sampling, tests } = src;
  const app = ctx.app;
  const pool = keeper.pools.get(gate.id) ?? [];
  const hasSamples = pool.length > 0;
  const gap = sampleGapOf(pool, app.config.learnGapSeconds);
  const f = figuresOf(ctx, gap);
  const testRunning = tests.sampleTestRunning;
  const canCapture = sampling.canCaptureSamples;
  const grid = app.viewportMode !== 'single';
  const block = el('div', 'sample-panel');
  block.dataset['gateId'] = gate.id;

  // Head and how to sample.
  block.append(headOf(`特征采样 · ${gate.label}`, HEAD_HELP));
  block.append(
    line(
      app.isSampleVideo
        ? `流程：把进度条拖到门框占满画面的那一帧（可再用「◀ 帧 / 帧 ▶」微调），点下面的「新建样本」。系统按时间窗自己抽：穿门 ±${f.crossMs} 毫秒（${f.crossFrames} 帧），前后各空 ${f.gapMs} 毫秒（这段画面和穿门太像，收进模板会吃掉领先量），再各取 ${f.sideSeconds} 秒（${f.side} 帧）；当前帧率下一套共 ${f.setFrames} 帧。每段穿门视频点一次就是一套，凑够 3 套最稳，每门上限 15 套 —— 套数再多不会更准，反而会把「进门前」模板拉宽、领先量变小。`
        : '当前不是采样视频：请点本页底部的「打开采样视频」载入穿门录像（1 通道整幅，或 4 通道四宫格）。',
    ),
  );

  // Where the templates come from.
  if (hasSamples && !pool.some(hasTime)) {
    block.append(line('这套样本由赛道文件的模板帧还原：没有预览图与穿门时刻，也不能「重建」；模板可直接参与判定，想按套管理就重新打开采样视频采一套。'));
  }
  const source = templateSource(pool, gate.signatures);
  if (source.poolFrames !== source.templateFrames) {
    block.append(
      line(
        source.usePool
          ? `采样池 ${source.poolFrames} 帧、门模板 ${source.templateFrames} 帧：单门测试与采样调试用池里新采的帧，赛道测试仍按已保存模板 —— 点「保存」后两边完全一致`
          : `采样池 ${source.poolFrames} 帧少于门模板 ${source.templateFrames} 帧：单门测试、采样调试与赛道测试都按门模板判定（文件里的采样池不全）；重新采一套并「保存」即可把模板刷新成采样池`,
      ),
    );
  }

  // Creating a set and adding a mark.
  const sets = setsOf(pool);
  const highest = sets.length ? (sets[sets.length - 1] as [number, PoolSample[]])[0] + 1 : 0;
  const next = Math.max(highest, ctx.sampleSetIndex);
  const full = next >= MAX_SAMPLE_SETS;
  // A rebuild while a grab runs shows it still running.
  const learn = button(sampling.isLearning ? '抽取中…' : full ? '已达 15 套上限' : '新建样本', 'small primary', '', () => void learnSet());
  learn.dataset['action'] = 'learn';
  learn.disabled = full || testRunning || !canCapture || sampling.isLearning || sampling.isMarking;
  learn.title = firstReason(
    [
      [!app.isSampleVideo, '先点本页底部的「打开采样视频」才能学模板'],
      [grid, `${GRID}：采样要切回 1 通道再做，顶栏选「1 通道 · 整幅画面」`],
      [full, '最多 15 套：再多也不会更准，只会让样本池变臃肿；可以先「删除」再学'],
      [testRunning, '自检进行中，等跑完再学'],
    ],
    `新建第 ${next + 1} 套，并用当前帧作为穿门时刻自动抽取：穿门 ±${f.crossMs} 毫秒（${f.crossFrames} 帧）+ 前后各空 ${f.gapMs} 毫秒 + 进门前 / 出门各 ${f.sideSeconds} 秒（${f.side} 帧），当前帧率下一套共 ${f.setFrames} 帧`,
  );
  async function learnSet(): Promise<void> {
    if (!ctx.samplingGateId) return ctx.notify(NO_GATE, 'warn');
    if (full) return ctx.notify(FULL_CLICK, 'warn');
    if (!app.videoPaused) app.pauseVideo();
    const t = app.videoTime;
    if (!(await grabbing(learn, '抽取中…', '新建样本', ctx, () => sampling.learnFromSampleVideo(gate.id, t, next)))) return;
    ctx.setSampleSetIndex(next);
    ctx.refresh();
    ctx.notify(`${next + 1} 号套已学好（${formatMinSec(t)}）：侧翼空档 ${f.gapMs} 毫秒 · 进门前 ${f.side} 帧 / 穿门 ${f.crossFrames} 帧 / 出门 ${f.side} 帧`, 'ok');
  }

  const mark = button(sampling.isMarking ? '抓取中…' : '添加标记', 'small', '', () => void addMark());
  mark.dataset['action'] = 'mark';
  mark.disabled = !canCapture || testRunning || sampling.isLearning || sampling.isMarking;
  mark.title = firstReason(
    [
      [!app.isSampleVideo, '先点本页底部的「打开采样视频」：标记要记录视频原片与时间轴时刻'],
      [grid, `${GRID}：标记要切回 1 通道再标，顶栏选「1 通道 · 整幅画面」`],
      [testRunning, '自检进行中，等跑完再标'],
    ],
    '把当前帧记为「真实穿门」：只记这一帧（原片路径 + 时间轴时刻 + 缩略图 + 签名），随赛道文件保存，供命令行与自动测试当真值；不参与判定。同一视频的标记自动归为一套，换视频再标就是新的一套',
  );
  async function addMark(): Promise<void> {
    if (!ctx.samplingGateId) return ctx.notify(NO_GATE, 'warn');
    if (!app.videoPaused) app.pauseVideo();
    const t = Math.round(app.videoTime * 1000) / 1000;
    mark.textContent = '抓取中…';
    mark.disabled = true;
    const { error, setIndex } = await sampling.addCrossMark(gate.id);
    mark.textContent = '添加标记';
    mark.disabled = false;
    if (error) {
      if (!mark.isConnected) ctx.refresh();
      ctx.notify(error, 'err');
      return;
    }
    if (setIndex !== null) openMarkGroups.add(markGroupKey(gate.id, setIndex));
    ctx.refresh();
    const set = setIndex !== null ? `第 ${setIndex + 1} 套 · ` : '';
    ctx.notify(`已为「${gate.label}」${set}标记穿门帧 ${formatMinSec(t)}（随赛道文件保存）`, 'ok');
  }
  const createRow = el('div', 'row wrap');
  createRow.append(learn, mark, el('span', 'sample-tag', '样本教判定，标记只留真值（不参与判定）'));
  block.append(createRow);

  // The sampling gap and the windows it gives.
  block.append(gapRow(gate, ctx, hasSamples, gap));
  const cut = f.side < f.sideTarget ? `，受上限 ${app.config.sim.learnSideMaxFrames} 帧截断` : '';
  block.append(
    line(`本帧率下窗口：进门前 / 出门各 ${f.side} 帧（目标 ${f.sideSeconds} 秒约 ${f.sideTarget} 帧${cut}）· 穿门 ${f.crossFrames} 帧（±${f.crossMs} 毫秒）· 空档 ${f.gapMs} 毫秒`),
  );
  const others = trackSampleGap(Object.fromEntries([...keeper.pools].filter(([id]) => id !== gate.id))).gap;
  if (hasSamples) {
    block.append(line(`本门已建样本，侧翼空档按样本回填为 ${f.gapMs} 毫秒：同一个门的所有套必须同档，这里不能改。要换档位请先「清空样本」，再重新采样。`));
  } else if (others !== null) {
    block.append(line(`本赛道其它门用的是 ${ms(others)} 毫秒：这里改了只影响本门之后新采的套，已建样本的门不受影响；建议各门保持一致。`, 'hint-line warn'));
  } else {
    block.append(line('还没有样本：先选好侧翼空档，采下第一套后本门就锁定这个值；之后要换档必须先「清空样本」再重采。'));
  }

  // The sample sets.
  block.append(setList(gate, ctx, src, sets, gap, canCapture && !testRunning && !sampling.isLearning));
  // The cross marks.
  block.append(markList(gate, ctx, src));

  // Coverage.
  const coverage = sampleCoverage(pool);
  if (coverage.complete) {
    block.append(line(`覆盖：${coverage.sets.length} 套流程齐全（来源视频 ${coverage.videos.length} 段），保存赛道后生效`));
  } else {
    const problems: string[] = [];
    if (!coverage.sets.length) problems.push('还没有样本');
    const missing = coverage.sets.filter((s) => s.missing.length).map((s) => `${s.setIndex + 1} 号套缺${s.missing.map(phaseLabel).join('/')}`);
    if (missing.length) problems.push(missing.join('；'));
    block.append(line(`覆盖未达标　⚠ ${problems.length ? problems.join('；') : '还没有完整的一套'}`, 'hint-line warn'));
  }

  // The self-check of the pool's lead.
  const sim = effectiveSim(gate, app.config.sim);
  if (hasSamples) {
    const check = selfCheckOf(cachedLead(pool), sim.leadMargin);
    if (check) {
      const row = el('div', 'row wrap');
      row.append(el('span', check.ok ? 'self-check' : 'self-check warn', check.text));
      const offer = check.offer;
      if (offer !== null) {
        row.append(
          button(offerMarginText(offer), 'small', '只改这个门的「领先余量」，样本、模板与其它门都不动', () => {
            storeGateValue(ctx, gate.id, 'leadMargin', offer);
            ctx.refresh();
            ctx.notify(`「${gate.label}」的领先余量已设为 ${(offer * 100).toFixed(1)}%`, 'ok');
          }),
        );
      }
      block.append(row);
      if (check.hint) block.append(line(check.hint, 'hint-line warn'));
    }
  }

  // The single-gate test of this gate.
  const run = tests.sampleTest;
  const result = run?.results[0];
  if (run && result && result.gateId === gate.id) {
    const live = line(sampleTestLiveText(tests) ?? '', 'hint-line');
    live.id = 'sampleTestLive';
    block.append(live);
    if (result.times.length) {
      const hits = el('div', 'hit-list');
      hits.append(el('span', 'hint-line', '穿门时刻（点时刻定位）：'), hitList(gate.id, testHitsOf(result), ctx));
      block.append(hits);
    }
    if (!run.running && run.error) block.append(line(`单门测试中止：${run.error}`, 'hint-line err'));
    if (result.frames > 0) {
      const ceiling = result.ceilingBlocked > 0 ? `｜上限否决 ${result.ceilingBlocked} 帧` : '';
      const shape = result.mismatch ? `｜画幅已适配（${result.shapeNote}）` : '';
      block.append(
        line(`扫描 ${result.frames} 帧：达标 ${share(result.qualified, result.frames)}｜最高穿门相似度 ${pct(result.maxCross)} · 最大领先 ${pct(result.maxLead)} · 进入穿门 ${result.crossings} 次 · 模板 ${result.templates} 张${ceiling}${shape}`),
      );
    }
    if (!run.running && result.hits === 0) block.append(line(sampleTestDiagnosis(result, sim, app.config.sim.maxCrossMs), 'hint-line warn'));
  }

  return { block, actions: [sampleTestButton(gate, ctx, src, pool), clearButton(gate, ctx, src)] };
}

function gapRow(gate: Gate, ctx: UiContext, locked: boolean, gap: number): HTMLElement {
  const row = el('div', 'row sample-gap');
  const select = el('select');
  for (const v of SAMPLE_GAP_PRESETS) {
    const option = el('option', '', `${ms(v)} 毫秒`);
    option.value = String(v);
    option.selected = Math.abs(v - gap) < 0.000001;
    select.append(option);
  }
  select.disabled = locked;
  select.title = locked ? '已建样本的档位不能改：要换档必须先删掉样本再重新采' : '侧翼与穿门之间空出多久不采样；怎么选档见右侧「?」';
  select.addEventListener('change', () => {
    const value = normalizeSampleGap(Number(select.value));
    ctx.app.updateConfig((c) => {
      c.learnGapSeconds = value;
    });
    ctx.refresh();
    ctx.notify(`侧翼空档已改为 ${ms(value)} 毫秒：下一次「新建样本」按新档位抽帧，已采的套不变`, 'ok');
  });
  row.append(el('span', 'row-label', '侧翼空档'), select);
  if (locked) row.append(tag('按样本锁定', 'sample-tag'));
  row.append(helpIcon(SAMPLE_GAP_HELP));
  return row;
}

function setList(gate: Gate, ctx: UiContext, src: SamplingSources, sets: Array<[number, PoolSample[]]>, gap: number, canRebuild: boolean): HTMLElement {
  const wrap = el('div', 'sample-sets');
  if (!sets.length) {
    wrap.append(line('还没有样本：把进度条拖到门框占满画面的那一帧，点上面的「新建样本」自动学习', 'empty'));
    return wrap;
  }
  wrap.append(headOf(`样本（${sets.length} 套）`, SETS_HELP));
  const app = ctx.app;
  const pool = src.keeper.pools.get(gate.id) ?? [];
  for (const [setIndex, samples] of sets) {
    const n = setIndex + 1;
    const frames = samples.length;
    const rep = representative(samples);
    const item = el('div', 'sample-set');
    item.dataset['set'] = String(setIndex);
    const badge = el('span', 'sample-badge', String(n));
    badge.title = `第 ${n} 套`;
    item.append(badge, thumbnail(rep.thumb ?? null, '穿门时刻画面'));

    const main = el('div', 'sample-main');
    const at = hasTime(rep) ? formatMinSec(rep.mediaTime) : '';
    const setGap = dominantSampleGap(samples);
    const top = el('div', 'row wrap');
    top.append(
      el('span', '', rep.phase === 'cross' && hasTime(rep) ? `穿门 ${at}` : hasTime(rep) ? `套内首帧 ${at}` : '未记穿门帧'),
      el('span', 'sample-tag', setGap !== null ? `侧翼 ${ms(setGap)} 毫秒` : `侧翼 ${ms(gap)} 毫秒（旧样本按当前档位）`),
    );
    const missing = (['before', 'cross', 'after'] as const).filter((p) => !samples.some((s) => s.phase === p));
    const count = missing.length ? `${frames} 帧 · 缺 ${missing.map(phaseLabel).join('、')}` : `${frames} 帧 · 三阶段齐全`;
    main.append(top, el('span', 'sample-tag', `${count}${rep.thumb ? '' : ' · 无预览图'}`));
    item.append(main);

    const sameVideo = !rep.videoId || rep.videoId === app.videoLabel;
    const rebuild = button('重建', 'small', '', () => void rebuildSet());
    rebuild.disabled = !(hasTime(rep) && sameVideo && canRebuild);
    rebuild.title = !hasTime(rep)
      ? '这一套没有记录穿门时刻，无法重建：删掉后重新「新建样本」'
      : sameVideo
        ? `按穿门时刻 ${at} 重新抽取 ${n} 号套（原有 ${frames} 帧整替换）`
        : `这套样本来自「${rep.videoId}」，与当前视频「${app.videoLabel}」不是同一段：重建会抽错帧，请先打开原来的采样视频`;
    async function rebuildSet(): Promise<void> {
      if (!hasTime(rep)) return;
      const time = rep.mediaTime;
      if (!(await grabbing(rebuild, '抽取中…', '重建', ctx, () => src.sampling.learnFromSampleVideo(gate.id, time, setIndex)))) return;
      ctx.refresh();
      ctx.notify(`${n} 号套已按 ${at} 重建（${frames} 帧整替换）`, 'ok');
    }
    const remove = button('删除', 'small danger', `删除 ${n} 号套的全部 ${frames} 帧`, () => {
      const all = frames === pool.length;
      removeSampleSet(src.keeper, gate.id, setIndex);
      ctx.setSampleSetIndex(clampIndex(ctx.sampleSetIndex, sets.length));
      ctx.refresh();
      ctx.notify(
        all
          ? `已删除 ${n} 号套（${frames} 帧）：本门样本已清空，判定模板一并清掉，需要重新采样`
          : `已删除 ${n} 号套（${frames} 帧），后面的套已依次前移`,
        'warn',
      );
    });
    item.append(rebuild, remove);
    wrap.append(item);
  }
  return wrap;
}

const markGroupKey = (gateId: string, setIndex: number): string => `${gateId}#mark#${setIndex}`;

function markList(gate: Gate, ctx: UiContext, src: SamplingSources): HTMLElement {
  const wrap = el('div', 'sample-marks');
  const marks = src.keeper.marks.get(gate.id) ?? [];
  const here = (m: CrossMark): boolean => src.sampling.markMatchesSource(m);
  const groups = groupMarksBySet(marks);
  const matching = marks.filter(here).length;
  wrap.append(headOf(`穿门标记（${groups.length} 套 · ${marks.length} 帧 · 当前视频可定位 ${matching} 帧）`, MARK_HELP));
  if (!marks.length) {
    wrap.append(line('还没有穿门标记：把画面停在门框占满画面的那一帧，点上面的「添加标记」', 'empty'));
    return wrap;
  }
  const foreign = marks.length - matching;
  if (foreign > 0) {
    wrap.append(
      line(
        matching === 0
          ? `这 ${foreign} 条标记都不在当前视频上：标记只对原片有效，换视频后时间轴对不上，需要在本视频上重新「添加标记」`
          : `其中 ${foreign} 条属于其他视频：只有打开原片才能定位；换视频后需重新标记`,
        'hint-line warn marks-foreign',
      ),
    );
  }
  for (const group of groups) {
    const n = group.setIndex + 1;
    const count = group.marks.length;
    const key = markGroupKey(gate.id, group.setIndex);
    const open = openMarkGroups.has(key);
    const onVideo = group.marks.some(here);
    const groupHead = el('div', `mark-group-head${open ? ' open' : ''}`);
    groupHead.dataset['set'] = String(group.setIndex);
    groupHead.title = open ? `单击收起第 ${n} 套的 ${count} 帧标记` : `单击展开第 ${n} 套的 ${count} 帧标记`;
    groupHead.append(
      el('span', 'caret', '▸'),
      el('span', '', `第 ${n} 套 · ${group.marks[0]?.videoName ?? '未知视频'} · ${count} 帧`),
      tag(onVideo ? '当前视频' : '非当前视频', onVideo ? 'sample-tag' : 'sample-tag warn'),
    );
    groupHead.addEventListener('click', () => {
      if (openMarkGroups.has(key)) openMarkGroups.delete(key);
      else openMarkGroups.add(key);
      ctx.refresh();
    });
    wrap.append(groupHead);
    if (!open) continue;
    group.marks.forEach((m, i) => wrap.append(markLine(gate, ctx, src, m, i + 1, here(m), marks.indexOf(m))));
  }
  return wrap;
}

function markLine(gate: Gate, ctx: UiContext, src: SamplingSources, m: CrossMark, number: number, onVideo: boolean, index: number): HTMLElement {
  const at = formatMinSec(m.mediaTime);
  const item = el('div', `mark-line ${onVideo ? 'here' : 'foreign'}`);
  const sourceText = m.cacheId ? `缓存 ${m.cacheId} · ${m.videoPath ?? '（无原片路径）'}` : (m.videoPath ?? '（浏览器模式没有完整路径）');
  const sourceTag = el('span', 'sample-tag', sourceText);
  sourceTag.title = sourceText;
  item.append(el('span', 'sample-badge', String(number)), thumbnail(m.thumb ?? null, '穿门标记帧'), el('span', '', at), el('span', '', m.videoName ?? '未记来源'), sourceTag);
  const locate = (): void => {
    ctx.app.seekVideoAndPause(m.mediaTime);
    ctx.notify(`已定位到标记帧 ${at} 并定格`, 'ok');
  };
  if (onVideo) {
    item.title = `单击定位到 ${at} 并定格`;
    item.addEventListener('click', locate);
    const go = button('定位', 'small', `回到 ${at} 并定格`, locate);
    go.addEventListener('click', (event) => event.stopPropagation());
    item.append(go);
  } else {
    item.title = `这条标记属于「${m.videoName ?? '另一段视频'}」：换视频后时间轴对不上，只有打开原片才能定位；要标这一段请重新「添加标记」`;
  }
  const remove = button('删除', 'small danger', '只删这条标记，不动采样池与门模板（标记不参与判定）', () => {
    removeCrossMark(src.keeper, gate.id, index);
    ctx.refresh();
    ctx.notify(`已删除「${gate.label}」${at} 的标记`, 'warn');
  });
  remove.addEventListener('click', (event) => event.stopPropagation());
  item.append(remove);
  return item;
}

function sampleTestButton(gate: Gate, ctx: UiContext, src: SamplingSources, pool: readonly PoolSample[]): HTMLButtonElement {
  const { tests } = src;
  const running = tests.sampleTestRunning;
  const b = button(running ? '停止单门测试' : '单门测试', 'small', '', () => {
    if (tests.sampleTestRunning) {
      tests.stop();
      ctx.refresh();
      ctx.notify('已停止单门测试，命中结果保留', 'warn');
      return;
    }
    const error = tests.startSampleTest(gate.id);
    if (error) {
      ctx.notify(error, 'warn');
      return;
    }
    ctx.refresh();
    ctx.notify('开始单门测试：从当前画面往前 50 帧起播，命中时刻会标在进度条上', 'ok');
  });
  b.dataset['action'] = 'sampleTest';
  b.disabled = !src.sampling.canCaptureSamples || (!pool.length && !gate.signatures.cross.length);
  b.title = ctx.app.viewportMode !== 'single'
    ? `${GRID}：单门测试要切回 1 通道，模板是按整幅画面采的`
    : '从当前画面往前 50 帧开始播放，只用当前这个门的模板判一遍，统计命中次数，并把穿门时刻标在进度条上；要一次判全部门请用右边的「采样调试」';
  return b;
}

// Clearing every sample of a gate cannot be undone: the first press asks, the
// second (on the same gate) clears.
function clearButton(gate: Gate, ctx: UiContext, src: SamplingSources): HTMLButtonElement {
  if (clearArmedFor !== gate.id) clearArmedFor = null;
  const armed = clearArmedFor === gate.id;
  const frames = (src.keeper.pools.get(gate.id) ?? []).length;
  const b = button(
    armed ? '确认清空' : '清空样本',
    armed ? 'small danger' : 'small ghost',
    armed
      ? `再点一次才清空「${gate.label}」的全部 ${frames} 帧样本与判定模板；切到别的门即取消`
      : '清空本门全部样本，并清掉判定模板（这个门之后不再参与判定，需要重新采样）',
    () => {
      if (clearArmedFor !== gate.id) {
        clearArmedFor = gate.id;
        ctx.refresh();
        ctx.notify(`确定清空「${gate.label}」的全部 ${frames} 帧样本与判定模板？再点一次「确认清空」才会清掉，清掉后需要重新采样`, 'warn');
        return;
      }
      clearArmedFor = null;
      clearGateSamples(src.keeper, gate.id);
      ctx.refresh();
      ctx.notify(`「${gate.label}」的样本与判定模板已清空：需要重新采样才能参与判定`, 'warn');
    },
  );
  b.dataset['action'] = 'clearSamples';
  return b;
}
