// The gates tab: which gates exist, their order, names, kinds and whether
// they are judged, the order rule, the lap count and the replay controls.
// Rebuilt from scratch on every refresh; it keeps no state of its own.
import { firstGateKindRule } from '../common/format.ts';
import { GATE_KIND_LABELS, GATE_ORDER_LABELS, freshGateId, gateOrderLabel, newGate, templateFrameCount } from '../common/track.ts';
import type { Gate, GateKind, GateOrder } from '../common/track.ts';
import { helpIcon, labeledRow } from '../ui/blocks.ts';
import { raceTestButtonState } from '../controller/buttonStates.ts';
import { el } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { button, checkBox, choiceSelect, tag } from './panelKit.ts';

// What the gate page reads beyond the controller: the sample pools and the
// track's saved state. Without them a gate counts as unsampled and the track as saved.
export interface GatePageSources {
  sampleCount(gateId: string): number;
  gateSampleGap(gateId: string): number | null;
  trackSampleGap(): number | null;
  // The gate moved by the offset: the labels demoted from start-and-finish.
  moveGate(gateId: string, offset: number): string[];
  // The copy's id, or null for an unknown gate.
  duplicateGate(gateId: string): string | null;
  hasUnsavedChanges(): boolean;
  trackTestRunning(): boolean;
}

export const NO_SOURCES: GatePageSources = {
  sampleCount: () => 0,
  gateSampleGap: () => null,
  trackSampleGap: () => null,
  moveGate: () => [],
  duplicateGate: () => null,
  hasUnsavedChanges: () => false,
  trackTestRunning: () => false,
};

const TRACK_HELP =
  '这一页只管赛道结构：门的增删、名称、类型、过门顺序，以及整条赛道的通跑验证。门特征（画面模板）与判定参数在「判定设置」页 —— 点门卡片上的「采样」直接过去。过门顺序只作用于实时判定：不符顺序的命中会被丢掉、不写事件。上方那排按钮用于回放：打开竞速录像 → 赛道测试（纯本机跑，不推主机）→ 重开 / 关闭。';
const LAPS_HELP = '本机圈数只在没连接比赛主机时生效；连上主机后，圈数与单圈模式一律以主机通知的为准，这一项会被忽略。';
const REPLAY_HELP =
  '回放计时：先「打开竞速录像」载入四宫格比赛录像，点「赛道测试」开始**纯本机**判定与计时（判定逻辑同顶栏「开始」，但**按当前草稿参数 / 模板**跑，调完不用先保存；成绩也不推给比赛主机，主机那边不会有这场数据），从头重来看「重开」，换片子点「关闭」；采集卡直播流不走这里，请用顶栏「开始 / 停止」。核对模板准确率到「判定设置」页底部用「采样调试」。';
export const SAVE_WHILE_RACING = '比赛进行中不能保存赛道：请先用顶栏「停止」结束比赛';

// "（1 号 3 · 2 号 1）" for two or more lanes with a hit, else empty.
export function laneCountsNote(counts: readonly number[]): string {
  if (counts.length < 2) return '';
  const parts = counts.map((n, i) => (n > 0 ? `${i + 1} 号 ${n}` : '')).filter((s) => s !== '');
  return parts.length ? `（${parts.join(' · ')}）` : '';
}

function raceVideoLoaded(ctx: UiContext): boolean {
  return ctx.app.sourceKind === 'file' && ctx.app.hasPicture;
}

export function renderGatePage(page: HTMLElement, ctx: UiContext, sources: GatePageSources = NO_SOURCES): void {
  page.replaceChildren();
  const c = ctx.app.config;
  const trackText = c.trackName
    ? `${c.trackName} · ${c.gates.length} 门 / ${templateFrameCount(c.gates)} 帧`
    : '未保存（标题栏「赛道 → 另存赛道」建一个）';
  page.append(labeledRow('当前赛道', helpIcon(TRACK_HELP), tag(trackText)));
  page.append(lapRow(ctx));
  const rejects = ctx.app.orderRejects;
  if (rejects > 0) {
    page.append(el('div', 'hint-line', `已忽略 ${rejects} 次顺序不符的命中（当前按「${gateOrderLabel(c.gateOrder)}」判定）`));
  }
  page.append(trackTestPanel(ctx, sources));
  renderGateActions(page, ctx, sources);
  if (c.gates.length === 0) {
    page.append(el('div', 'empty', '还没有赛道门，先新增一个'));
    return;
  }
  c.gates.forEach((g, i) => page.append(gateCard(g, ctx, i + 1, sources)));
}

function lapRow(ctx: UiContext): HTMLElement {
  const field = el('input');
  field.type = 'number';
  field.id = 'gateLaps';
  field.min = '1';
  field.max = '30';
  field.step = '1';
  field.style.width = '76px';
  field.value = String(ctx.localLapCount);
  field.title = '比赛圈数 1~30 圈（上限 30）';
  field.setAttribute('aria-label', '比赛圈数，1~30 圈');
  field.addEventListener('input', () => {
    if (Number.isFinite(field.valueAsNumber) && field.valueAsNumber > 30) field.value = '30';
  });
  field.addEventListener('change', () => {
    const n = field.valueAsNumber;
    field.value = String(ctx.setLocalLapCount(Number.isFinite(n) ? n : Number.NaN));
  });
  return labeledRow('比赛圈数', helpIcon(LAPS_HELP), field, el('span', 'unit', '圈'));
}

function trackTestPanel(ctx: UiContext, sources: GatePageSources): HTMLElement {
  const app = ctx.app;
  const racing = app.isRacing;
  const loaded = raceVideoLoaded(ctx);
  const block = el('div', 'track-test');
  const head = el('div', 'row');

  const openTitle = racing ? '比赛进行中不能换录像：请先用顶栏「停止」结束比赛' : '载入四宫格比赛录像，按录像逐帧识别过门并计时（等同原来的顶栏入口）';
  const open = button('打开竞速录像', 'small', openTitle, () => {
    if (app.isRacing) ctx.notify(openTitle, 'warn');
    else void ctx.openRaceVideo();
  });
  open.id = 'raceOpenBtn';
  open.disabled = racing;

  const state = raceTestButtonState(app, sources.trackTestRunning());
  const test = button(state.text, 'small primary', state.title, () => {
    if (app.isRaceTest) ctx.stopRaceTest();
    else if (!app.isListening) void ctx.startRaceTest();
    ctx.refresh();
  });
  test.id = 'raceTestBtn';
  test.disabled = state.disabled;

  const replayTitle = racing ? '比赛进行中不能重开：请先用顶栏「停止」结束比赛' : '当前测试视频从头开始播放，计时器全部清零';
  const replay = button('重开', 'small', replayTitle, () => {
    if (app.isRacing) ctx.notify(replayTitle, 'warn');
    else void ctx.restartRaceVideo();
  });
  replay.id = 'raceReplayBtn';
  replay.disabled = !loaded || racing;

  const closeTitle = racing ? '比赛进行中不能关闭画面：请先用顶栏「停止」结束比赛' : '关闭当前视频文件，计时清零';
  const close = button('关闭', 'small', closeTitle, () => {
    if (app.isRacing) ctx.notify(closeTitle, 'warn');
    else ctx.closeRaceVideo();
  });
  close.id = 'raceCloseBtn';
  close.disabled = !loaded || racing;

  head.append(open, test, replay, close, helpIcon(REPLAY_HELP));
  block.append(head);
  return block;
}

export function saveButtonState(ctx: UiContext, unsaved: boolean): { text: string; title: string; disabled: boolean } {
  const name = ctx.app.config.trackName;
  const racing = ctx.app.isRacing;
  let title: string;
  if (racing) title = SAVE_WHILE_RACING;
  else if (name) title = `覆盖保存到「${name}.race」${unsaved ? '：当前有未保存的改动，判定仍按文件里的参数执行' : '（内容与文件一致）'}`;
  else title = '当前还没有赛道文件：点一下先起名字另存';
  return { text: unsaved ? '保存 •' : '保存', title, disabled: racing };
}

export function renderGateActions(page: HTMLElement, ctx: UiContext, sources: GatePageSources = NO_SOURCES): void {
  const c = ctx.app.config;
  const order = choiceSelect('gate-order-mode', Object.keys(GATE_ORDER_LABELS) as GateOrder[], GATE_ORDER_LABELS, c.gateOrder);
  order.title = '决定命中算不算一次有效过门：顺序过门必须按门列表次序一门一门过；无序过门障碍门任意顺序都算，只强制先过起点、后过终点';
  order.addEventListener('change', () => {
    const value = order.value as GateOrder;
    ctx.app.updateConfig((cfg) => {
      cfg.gateOrder = value;
    });
    ctx.refresh();
    ctx.notify(`过门顺序已改为「${gateOrderLabel(value)}」，顺序进度已重置`, 'ok');
  });

  const priority = el('label', 'gate-priority');
  priority.title = '顺序过门时，圈门（起点 / 终点 / 起点+终点）不受顺序约束：漏掉中间的过程门，穿过终点仍会计时。过程门自己仍然按顺序判定。';
  priority.append(
    checkBox(c.timingGatePriority, (on) => {
      ctx.app.updateConfig((cfg) => {
        cfg.timingGatePriority = on;
      });
      if (on) ctx.notify('已开启「计时门优先」：漏过过程门后，起点 / 终点仍会正常计时', 'ok');
      else ctx.notify('已关闭「计时门优先」：顺序不符的命中（含圈门）会被丢弃', 'warn');
    }),
    el('span', '', '计时门优先'),
  );

  const add = button('新增节点', 'small', '新建一个赛道节点（门），建好后到「判定设置」给它记录进门前 / 穿门 / 出门三个阶段画面', () => {
    let label = '';
    ctx.app.updateConfig((cfg) => {
      label = `门 ${cfg.gates.length + 1}`;
      cfg.gates.push(newGate(freshGateId(cfg.gates, Date.now()), label, 'middle', true));
    });
    ctx.refresh();
    ctx.notify(`已新增「${label}」，到「判定设置」给它记录三个阶段画面`, 'ok');
  });

  const state = saveButtonState(ctx, sources.hasUnsavedChanges());
  const save = button(state.text, 'small primary', state.title, () => {
    if (ctx.app.isRacing) ctx.notify(SAVE_WHILE_RACING, 'warn');
    else void ctx.saveTrack();
  });
  save.id = 'gateSaveBtn';
  save.disabled = state.disabled;

  const bar = document.getElementById('gateActions');
  const host = bar ?? page;
  if (bar) bar.replaceChildren();
  host.append(el('span', 'row-label', '过门顺序'), order, priority, add, save);
}

function kindSelect(gate: Gate, ctx: UiContext, position: number): HTMLSelectElement {
  const kinds: GateKind[] = position === 1 ? ['start', 'finish', 'both', 'middle'] : ['start', 'finish', 'middle'];
  const shown = firstGateKindRule(position, gate.kind);
  const select = choiceSelect('gate-kind', kinds, GATE_KIND_LABELS, shown);
  select.classList.add(`kind-${shown}`);
  select.title =
    position === 1
      ? '第一个门可选「起点+终点」：整条赛道按单门计时，每次过门结束上一圈并立即开启下一圈'
      : '只有第一个门能标记为「起点+终点」；后面的门只能当起点 / 终点 / 障碍门';
  select.addEventListener('change', () => {
    const kind = select.value as GateKind;
    ctx.app.updateConfig((cfg) => {
      const g = cfg.gates.find((x) => x.id === gate.id);
      if (g) g.kind = kind;
    });
    ctx.refresh();
  });
  return select;
}

function nameLabel(gate: Gate, ctx: UiContext): HTMLElement {
  const name = el('span', 'gate-name', gate.label);
  name.title = '双击重命名';
  name.addEventListener('dblclick', () => {
    const field = el('input');
    field.type = 'text';
    field.value = gate.label;
    let done = false;
    const finish = (commit: boolean): void => {
      if (done) return;
      done = true;
      const text = field.value.trim();
      if (commit && text !== '' && text !== gate.label) {
        ctx.app.updateConfig((cfg) => {
          const g = cfg.gates.find((x) => x.id === gate.id);
          if (g) g.label = text;
        });
      }
      field.blur();
      ctx.refresh();
    };
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    field.addEventListener('blur', () => finish(true));
    name.replaceWith(field);
    field.focus();
    field.select();
  });
  return name;
}

function sideGapTag(gate: Gate, sources: GatePageSources): HTMLElement {
  const own = sources.gateSampleGap(gate.id);
  const track = sources.trackSampleGap();
  const ms = (s: number): number => Math.floor(s * 1000 + 0.5);
  if (sources.sampleCount(gate.id) > 0 && own !== null) {
    const t = tag(`侧翼 ${ms(own)} 毫秒`);
    t.title = '这个门已建样本：侧翼空档按样本回填，要换档需先「清空样本」再重采';
    return t;
  }
  if (track !== null) {
    const t = tag(`侧翼 未采（赛道 ${ms(track)} 毫秒）`);
    t.title = '这个门还没建样本：采样页里可以自选档位，这里显示的是本赛道其它门的参考值';
    return t;
  }
  const t = tag('侧翼 未采');
  t.title = '还没有任何样本：采样页里选好侧翼空档，采第一套后本门就锁定这个值';
  return t;
}

function gateCard(gate: Gate, ctx: UiContext, position: number, sources: GatePageSources): HTMLElement {
  const app = ctx.app;
  const card = el('div', 'gate-card');
  card.dataset['gateId'] = gate.id;
  if (gate.id === ctx.samplingGateId) card.classList.add('active');
  const shown = firstGateKindRule(position, gate.kind);

  const head = el('div', 'row');
  const badge = el('span', 'gate-order', String(position));
  badge.dataset['kind'] = shown;
  badge.title = `第 ${position} 个门（${GATE_KIND_LABELS[shown]}）：比赛按这个顺序过门`;
  const count = app.config.gates.length;
  const move = (offset: number): void => {
    const demoted = sources.moveGate(gate.id, offset);
    ctx.refresh();
    if (demoted.length) ctx.notify(`「${demoted.join('、')}」已不是第一个门，「起点+终点」自动改为障碍门`, 'warn');
  };
  const up = button('↑', 'small ghost', '前移一位（调整比赛过门顺序）', () => move(-1));
  up.disabled = position === 1;
  const down = button('↓', 'small ghost', '后移一位（调整比赛过门顺序）', () => move(1));
  down.disabled = position === count;
  head.append(badge, nameLabel(gate, ctx), kindSelect(gate, ctx, position), up, down);

  const second = el('div', 'row');
  const enabled = el('label', '');
  enabled.append(
    checkBox(gate.enabled, (on) => {
      app.updateConfig((cfg) => {
        const g = cfg.gates.find((x) => x.id === gate.id);
        if (g) g.enabled = on;
      });
      ctx.notify(on ? `「${gate.label}」已参与判定` : `「${gate.label}」已停用，四条通道都不再判这个门`, 'info');
    }),
    tag('参与判定'),
  );
  const sampling = gate.id === ctx.samplingGateId;
  const sample = button(
    `采样（${sources.sampleCount(gate.id)}）`,
    sampling ? 'small active' : 'small',
    '跳到「判定设置」页，为这个门记录进门前 / 穿门 / 出门三个阶段，并调它的判定参数',
    () => {
      ctx.setRoiEditing(false);
      ctx.setSamplingGate(gate.id);
      ctx.switchTab('sample');
      ctx.refresh();
    },
  );
  second.append(enabled, sample, sideGapTag(gate, sources));

  const t = gate.signatures;
  const templates = labeledRow('模板', el('span', '', `进门前 ${t.before.length} · 穿门 ${t.cross.length} · 出门 ${t.after.length}`));
  if (t.cross.length === 0) templates.append(tag('⚠ 没有穿门模板，这个门不会判定', 'warn'));

  const actions = el('div', 'row');
  actions.style.justifyContent = 'flex-end';
  const both = gate.kind === 'both';
  const copyTitle = both
    ? '复制这个门：判定参数、已采模板与样本一起带走。「起点+终点」只属于第一个门，副本按障碍门起步'
    : '复制这个门：类型、启用状态、判定参数、已采模板与样本一起带走，插在它后面';
  const copy = button('复制', 'small ghost', copyTitle, () => {
    const madeId = sources.duplicateGate(gate.id);
    const made = madeId === null ? undefined : app.config.gates.find((g) => g.id === madeId);
    if (!made) {
      ctx.notify('复制失败：找不到这个门', 'err');
      return;
    }
    ctx.refresh();
    ctx.notify(
      both
        ? `已复制「${gate.label}」→「${made.label}」（副本按障碍门起步，双击名字即可改名）`
        : `已复制「${gate.label}」→「${made.label}」，双击名字即可改名`,
      'ok',
    );
  });
  const remove = button('删除', 'small danger', '', () => {
    app.updateConfig((cfg) => {
      cfg.gates = cfg.gates.filter((x) => x.id !== gate.id);
      const first = cfg.gates[0];
      if (first && !cfg.gates.some((x) => x.enabled)) first.enabled = true;
    });
    ctx.refresh();
    ctx.notify(`已删除「${gate.label}」`, 'warn');
  });
  actions.append(copy, remove);

  card.append(head, second, templates, actions);
  return card;
}
