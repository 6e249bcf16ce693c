// The system settings body: where recordings go.
import { IN_DESKTOP } from '../bridge/desktop.ts';
import { pickDirectory } from '../bridge/files.ts';
import { el } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { button } from './panelKit.ts';

export function renderSystemSettings(body: HTMLElement, ctx: UiContext, inDesktop = IN_DESKTOP): void {
  body.replaceChildren();
  const chosen = ctx.app.config.recordDir.trim();
  const dataDir = ctx.dataDir.trim();
  const hint = chosen
    ? '录制文件直接写进这个目录，目录不存在时自动创建。'
    : `默认存在数据目录的 recordings 子目录${dataDir ? `：${dataDir}` : ''}。要换到别的盘点「选择目录…」。`;
  body.append(el('div', 'dialog-hint', hint));

  const shown = chosen || dataDir || '（桌面版数据目录下的 recordings）';
  const field = el('input');
  field.type = 'text';
  field.readOnly = true;
  field.value = shown;
  field.title = shown;
  const row = el('label', 'dialog-field');
  row.append(el('span', '', '录制目录'), field);
  body.append(row);

  const rerender = (): void => renderSystemSettings(body, ctx, inDesktop);
  const pick = button('选择目录…', 'small', inDesktop ? '' : '浏览器模式没有本地目录，录制走浏览器下载', () => {
    void (async () => {
      const folder = await pickDirectory('选择录制视频的保存目录');
      if (!folder) return;
      ctx.app.updateConfig((c) => {
        c.recordDir = folder;
      });
      ctx.notify(`录制目录已改为 ${folder}`, 'ok');
      rerender();
    })();
  });
  pick.disabled = !inDesktop;
  const reset = button('恢复默认', 'small ghost', '', () => {
    ctx.app.updateConfig((c) => {
      c.recordDir = '';
    });
    ctx.notify('录制目录已恢复默认', 'ok');
    rerender();
  });
  reset.disabled = chosen === '';
  const actions = el('div', 'dialog-actions');
  actions.append(pick, reset);
  body.append(actions);
}
