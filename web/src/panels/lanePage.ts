// The lanes tab: one or four lanes, which lanes are judged, the judging
// aspect shared by every gate and lane, and the region of interest as figures.
import { formatPercent } from '../common/format.ts';
import type { Aspect, Roi } from '../common/track.ts';
import { helpIcon, labeledRow } from '../ui/blocks.ts';
import { el } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { button, checkBox, tag } from './panelKit.ts';

const SPLIT_WHILE_RACING = '比赛进行中不能切换通道数：请先用顶栏「停止」结束比赛';
const SPLIT_HELP_SAMPLE =
  '当前是载入的采样视频：1 通道下整幅画面截帧标定门特征；切成 4 通道只能整幅回放和跑采样调试，采样 / 标记 / 重建要切回 1 通道。门的增删与顺序在「赛道门」页，采样在「判定设置」页。';
const SPLIT_HELP =
  '画面切分只有两种：1 通道（整幅当一路）或 4 通道（左上 1 号、右上 2 号、左下 3 号、右下 4 号）。每条通道是一名飞手（一个图传频道），飞的是同一条线路、过的是同一批门，所以通道本身只需要「启用」；取景 ROI 全场共用一份，门结构与采样分别在「赛道门」「判定设置」页。';
const ASPECT_HELP =
  '判定画幅决定采样与判定各取哪一块画面：采样视频先自动去掉 DVR 黑边，再按这个画幅取景；四宫格每条通道按同一画幅裁。旧赛道是另一种画幅采的也不用重采 —— 判定时会把模板居中裁成当前画幅（32×24 ⇄ 32×18），分数只会略降。';

const roiText = (r: Roi): string =>
  `${formatPercent(r.x)} ${formatPercent(r.y)} · ${formatPercent(r.w)} × ${formatPercent(r.h)}`;

export function renderLanePage(page: HTMLElement, ctx: UiContext): void {
  page.replaceChildren();
  const app = ctx.app;
  const sample = app.isSampleVideo;
  const racing = app.isRacing;

  const split = (count: 1 | 4, text: string, title: string): HTMLButtonElement => {
    const b = button(text, app.config.laneCount === count ? 'small active' : 'small', racing ? SPLIT_WHILE_RACING : title, () => {
      if (app.isRacing) {
        ctx.notify(SPLIT_WHILE_RACING, 'warn');
        return;
      }
      app.updateConfig((c) => {
        c.laneCount = count;
      });
      ctx.refresh();
    });
    b.id = `laneSplit${count}`;
    b.disabled = racing;
    return b;
  };
  page.append(
    labeledRow(
      '画面切分',
      helpIcon(sample ? SPLIT_HELP_SAMPLE : SPLIT_HELP),
      split(1, '1 通道', '整幅画面当作一条通道判定：只有一路图传、或只盯一名飞手时用'),
      split(
        4,
        '4 通道',
        sample
          ? '采样视频切 4 通道只用于整幅回放与采样调试；采样 / 标记 / 重建采样要切回 1 通道'
          : 'HDZero 四通道观赛屏的 2×2 四宫格：左上 / 右上 / 左下 / 右下各一条通道',
      ),
    ),
  );
  const enabledGates = app.config.gates.filter((g) => g.enabled);
  if (enabledGates.length === 0) page.append(el('div', 'empty', '还没有启用任何门：请到「赛道门」页勾选「参与判定」'));
  page.append(aspectCard(ctx));
  for (let lane = 1; lane <= app.laneCount; lane++) page.append(laneCard(lane, ctx));
}

function laneCard(lane: number, ctx: UiContext): HTMLElement {
  const app = ctx.app;
  const entry = app.config.lanes.find((l) => l.lane === lane);
  const enabled = entry?.enabled === true;
  const card = el('div', 'lane-card');
  card.dataset['lane'] = String(lane);
  if (!enabled) card.classList.add('dim');
  const head = el('div', 'row');
  const box = checkBox(enabled, (on) => {
    app.updateConfig((c) => {
      const found = c.lanes.find((l) => l.lane === lane);
      // A stored configuration may list fewer lanes: checking one adds its entry.
      if (found) found.enabled = on;
      else {
        c.lanes.push({ lane, enabled: on });
        c.lanes.sort((a, b) => a.lane - b.lane);
      }
    });
    ctx.refresh();
  });
  head.append(el('span', 'lane-badge', String(lane)), box, tag('参与判定'), tag(app.isSampleVideo ? '样本画面（单路）' : `${lane} 号道`));
  card.append(head);
  const gates = app.config.gates.filter((g) => g.enabled);
  if (gates.length) {
    const list = el('div', 'lane-gates');
    gates.forEach((g, i) => {
      const line = el('div', 'row');
      const stat = el('span', 'lane-stat', enabled ? '待机' : '未参与');
      stat.id = `laneStat${lane}_${i}`;
      line.append(el('span', 'row-label', g.label), stat);
      list.append(line);
    });
    card.append(list);
  }
  return card;
}

function aspectCard(ctx: UiContext): HTMLElement {
  const app = ctx.app;
  const c = app.config;
  const card = el('div', 'lane-card');
  card.append(el('div', 'row'));
  card.firstElementChild?.append(tag('判定画幅 · 所有门 / 通道共用'));
  const aspectButton = (aspect: Aspect, title: string): HTMLButtonElement =>
    button(aspect, c.aspect === aspect ? 'small active' : 'small', title, () => {
      if (app.config.aspect === aspect) return;
      app.updateConfig((cfg) => {
        cfg.aspect = aspect;
        app.trackRoi = null;
      });
      if (app.isListening) ctx.notify(`判定画幅已改到 ${aspect}：正在跑的这场仍按已保存的画幅，保存赛道后下一场生效`, 'warn');
      else ctx.notify(`判定画幅已切到 ${aspect}，虚线框已按新画幅预览；现有模板会自动居中裁切适配（不用重采）`, 'ok');
      ctx.refresh();
    });
  const dual = button(
    '双画幅取优',
    c.dualAspect ? 'small active' : 'small',
    '开启后每帧同时按 16:9 与 4:3 取景打分，自动采用穿门领先量更大的那一组（三个分数始终来自同一画幅）；关闭时行为与以前完全一致。代价是判定耗时约翻倍，模板与赛道文件不变。',
    () => {
      const on = !app.config.dualAspect;
      app.updateConfig((cfg) => {
        cfg.dualAspect = on;
      });
      ctx.notify(on ? '已开启双画幅取优：每帧按 16:9 / 4:3 各判一次，取更优的一组（不用重采模板）' : '已关闭双画幅取优：只按当前判定画幅判定', 'ok');
      ctx.refresh();
    },
  );
  card.append(
    labeledRow(
      '判定画幅',
      helpIcon(ASPECT_HELP),
      aspectButton('16:9', '观赛屏四宫格每格是满幅 16:9 时选它：采样视频里的 4:3 有效画面会被居中裁出 16:9，与判定看到的画面一致'),
      aspectButton('4:3', '四宫格每格是「4:3 内容 + 两侧黑边」时选它：采样与判定都取完整 4:3 画面'),
      dual,
    ),
  );
  const figures = el('div', 'row');
  figures.append(tag(`通道取景 ${roiText(app.roi)}`));
  if (app.isSampleVideo && app.laneCount === 1 && app.sourceContent) {
    figures.append(tag(`采样视频有效画面 ${roiText(app.sourceContent)}（已自动去黑边）`));
  }
  card.append(figures);
  const kept = app.trackRoi;
  if (kept) {
    const row = el('div', 'row');
    row.append(
      tag(`当前赛道记着手工取景 ${roiText(kept)}，判定按它走`),
      button('改按比例', 'small ghost', '丢掉旧赛道的手工取景矩形，之后完全按上面的取景比例裁切', () => {
        app.updateConfig(() => {
          app.trackRoi = null;
        });
        ctx.notify('已改按取景比例裁切，请重新采样', 'ok');
        ctx.refresh();
      }),
    );
    card.append(row);
  }
  return card;
}
