// The test displays of the sample page: a test's hit list, the track test's
// button and its per-gate results, and the live lines the periodic refresh
// rewrites while a test runs. Open hit lists outlive a rebuild of the page.
import { formatMinSec, formatMinSecHundredths, formatScorePercent } from '../common/format.ts';
import { trackTestWhy } from '../common/sampleChecks.ts';
import type { GateTestResult, OfflineTests, TestHit } from '../controller/sampleVideoJudging.ts';
import { el } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { laneCountsNote } from './gatePage.ts';
import { button, tag } from './panelKit.ts';
import { firstReason, headOf, line, pct, share, type SamplingSources } from './sampleKit.ts';

const openHitLists = new Set<string>();

const TRACK_TEST_HELP =
  '一遍采样视频同时判定所有门（没勾「参与判定」的也测），只输出逐门命中统计，用来核对模板与阈值；不写事件、不计时。切成 4 通道时同一帧按 2×2 各判一次，命中数后面的括号会标出是几号道在响（单路模板通常只认自己那一路）。命中 0 的门会顺着「上限否决 → 没有达标帧 → 达标帧没熬过确认时长 → 进了穿门没收尾」指出卡在哪一环。';

export function testHitsOf(r: GateTestResult): TestHit[] {
  if (r.hitDetails.length) return r.hitDetails;
  return r.times.map((at) => ({ at, before: -1, cross: -1, after: -1, lead: 0 }));
}

export function hitList(gateId: string, details: readonly TestHit[], ctx: UiContext): HTMLElement {
  const list = el('span', 'hit-list');
  list.dataset['gateId'] = gateId;
  details.forEach((r, i) => {
    const at = formatMinSecHundredths(r.at);
    const item = el('span', 'hit-line');
    const pill = el('button', 'hit-time', `#${i + 1} ${at}`);
    pill.type = 'button';
    pill.title = `定位到 ${at} 并定格`;
    pill.addEventListener('click', () => ctx.gotoHit(r.at));
    const lead = formatScorePercent(r.lead);
    const negative = lead !== '—' && r.lead < 0;
    const scores = el(
      'span',
      negative ? 'hit-scores warn' : 'hit-scores',
      `穿 ${formatScorePercent(r.cross)} · 进 ${formatScorePercent(r.before)} · 出 ${formatScorePercent(r.after)} · 领先 ${lead}`,
    );
    if (negative) scores.title = '领先量为负：这帧更像「进门前 / 出门」，不是穿门瞬间';
    item.append(pill, scores);
    list.append(item);
  });
  return list;
}

export function trackTestButton(ctx: UiContext, src: SamplingSources): HTMLButtonElement {
  const { tests } = src;
  const app = ctx.app;
  const running = tests.trackTestRunning;
  const grid = app.viewportMode !== 'single';
  const b = button(running ? '停止采样调试' : '采样调试', 'small', '', () => {
    if (tests.trackTestRunning) {
      tests.stop();
      ctx.refresh();
      ctx.notify('已停止采样调试，扫到的结果保留', 'warn');
      return;
    }
    const error = tests.startTrackTest();
    if (error) {
      ctx.notify(error, 'warn');
      return;
    }
    ctx.refresh();
    document.getElementById('sampleScanBlock')?.scrollIntoView({ block: 'nearest' });
    ctx.notify(
      grid
        ? '开始采样调试（4 通道）：同一帧按 2×2 各判一次，命中数后面标出是几号道，结果在本页底部逐门列出'
        : '开始采样调试：一遍视频同时判定所有门，结果在本页底部逐门列出',
      'ok',
    );
  });
  b.dataset['action'] = 'trackTest';
  const judging = app.isListening && app.isSampleVideo && !running;
  b.disabled = (!app.isSampleVideo && !running) || judging;
  b.title = firstReason(
    [
      [!app.isSampleVideo && !running, '只对采样视频可用：先点本页底部「打开采样视频」载入穿门录像，才能一遍视频同时判定所有门'],
      [judging, '判定监听正在跑：先点「赛道测试」（或顶栏「停止」）停止判定，再做采样调试'],
      [running, '中止采样调试，已经扫到的结果保留在本页底部'],
      [grid, '一遍采样视频同时判定所有门：同一帧按 2×2 各判一次，命中数后面标出是几号道在响（看模板采自哪一路）；只核对模板准确率，不写入过门记录、不参与计时'],
    ],
    '一遍采样视频同时判定所有门，输出逐门命中统计；只核对模板准确率，不写入过门记录、不参与计时',
  );
  return b;
}

const settled = (r: GateTestResult): boolean => r.finished || r.skipped || r.failed;

function trackLiveText(r: GateTestResult): string {
  const shape = r.mismatch ? ` · ⚠签名不一致（${r.shapeNote || '尺寸不同'}）` : '';
  return `已扫 ${r.frames} 帧 · 达标 ${r.qualified} · 命中 ${r.hits}${laneCountsNote(r.laneHits)}${shape}`;
}

function trackProgressText(tests: OfflineTests): string {
  const run = tests.trackTestState;
  if (!run) return '';
  return `正在扫描：${formatMinSec(run.scanned)} / ${formatMinSec(run.duration)} · 已扫 ${run.frames} 帧 · 命中 ${run.hits} 次 · 所有门同一遍视频同时判定`;
}

export function sampleTestLiveText(tests: OfflineTests): string | null {
  const run = tests.sampleTest;
  const r = run?.results[0];
  if (!run || !r) return null;
  if (run.running) return `单门测试中… 已命中 ${r.hits} 次（扫到 ${formatMinSec(run.scanned)} / ${formatMinSec(run.duration)}）`;
  return `单门测试结果：命中 ${r.hits} 次${run.finished ? '' : '（中途停止）'}`;
}

export function trackTestResults(ctx: UiContext, src: SamplingSources): HTMLElement | null {
  const run = src.tests.trackTestState;
  if (!run) return null;
  const box = el('div', 'track-test');
  box.id = 'sampleScanBlock';
  const head = headOf('采样调试 · 全门扫描', TRACK_TEST_HELP);
  const done = run.results.filter(settled).length;
  head.append(tag(run.running ? '扫描中' : `${done} / ${run.results.length} 已完成`, 'sample-tag'));
  box.append(head);
  if (run.running) {
    const progress = line(trackProgressText(src.tests));
    progress.id = 'trackTestProgress';
    box.append(progress);
  }
  const gates = ctx.app.config.gates;
  for (const r of run.results) {
    const gate = gates.find((g) => g.id === r.gateId);
    const row = el('div', 'track-test-row');
    row.dataset['gateId'] = r.gateId;
    const name = `${r.gateLabel || gate?.label || r.gateId}${gate && !gate.enabled ? '（未参与判定）' : ''}`;
    row.append(el('span', 'gate-name', name));
    const verdict = (text: string, className = ''): HTMLElement => {
      const v = el('span', `verdict ${className}`.trim(), text);
      row.append(v);
      return v;
    };
    const detail = (text: string): HTMLElement => {
      const d = el('span', 'track-test-detail', text);
      row.append(d);
      return d;
    };
    let list: HTMLElement | null = null;
    if (!gate) {
      verdict('未测');
      detail('这个门不在当前赛道里');
    } else if (run.running && !settled(r)) {
      verdict('扫描中', 'track-test-live');
      detail(trackLiveText(r)).id = `trackLive-${r.gateId}`;
    } else if (r.skipped) {
      verdict('跳过');
      detail('没有穿门模板，先采样再保存赛道');
    } else if (r.failed) {
      verdict('失败');
      detail(r.reason || '这一门没跑起来');
    } else if (r.mismatch) {
      verdict('签名不匹配', 'track-test-miss');
      detail(`${r.shapeNote || '模板与当前画面尺寸不一致'}，相似度恒为 0：多半是画幅比例不同或改过「签名列数」，按当前画面重新采样最稳`);
    } else if (r.frames === 0) {
      verdict('未检测');
      detail('一帧都没判到：视频没播起来或中途停止，和门本身无关');
    } else {
      const details = testHitsOf(r);
      const hitText = `命中 ${r.hits} 次${laneCountsNote(r.laneHits)}`;
      const v = verdict(hitText, r.hits > 0 ? 'track-test-hit' : 'track-test-miss');
      const hint = r.hits > 0 && details.length ? ` · 点「${hitText}」看每次命中的时刻` : '';
      const why = r.hits === 0 ? trackTestWhy(r) : '';
      detail(`${r.frames} 帧 · 达标 ${share(r.qualified, r.frames)} · 最高穿门 ${pct(r.maxCross)} · 最大领先 ${pct(r.maxLead)}${hint}${why}`);
      if (r.hits > 0) {
        v.classList.add('clickable');
        v.title = `点击展开 / 收起 ${r.hits} 次命中的时刻`;
        v.addEventListener('click', () => {
          if (openHitLists.has(r.gateId)) openHitLists.delete(r.gateId);
          else openHitLists.add(r.gateId);
          ctx.refresh();
        });
        if (openHitLists.has(r.gateId)) list = hitList(r.gateId, details, ctx);
      }
    }
    box.append(row);
    if (list) box.append(list);
  }
  if (run.error) box.append(line(`中途放弃：${run.error}`, 'hint-line err'));
  return box;
}

// What the periodic refresh looks at: the page is rebuilt when a test's state
// changes; in between only its live lines are rewritten.
export function testPanelsKey(tests: OfflineTests, samplingGateId: string | null): string {
  const s = tests.sampleTest;
  const t = tests.trackTestState;
  const sampleKey = s && samplingGateId ? [s.results[0]?.gateId, s.running, s.results[0]?.hits, s.finished].join('|') : '';
  const trackKey = t ? [t.running, t.results.filter(settled).length, t.results.length].join('|') : '';
  return `${sampleKey}#${trackKey}`;
}

export function refreshTestLive(tests: OfflineTests): void {
  const sampleLive = document.getElementById('sampleTestLive');
  const sampleText = sampleTestLiveText(tests);
  if (sampleLive && sampleText !== null) sampleLive.textContent = sampleText;
  const run = tests.trackTestState;
  if (!run?.running) return;
  const progress = document.getElementById('trackTestProgress');
  if (progress) progress.textContent = trackProgressText(tests);
  for (const r of run.results) {
    if (r.skipped || r.failed) continue;
    const live = document.getElementById(`trackLive-${r.gateId}`);
    if (live) live.textContent = trackLiveText(r);
  }
}

