// The state of the race-test button, from one rule: the gate page builds the
// button with it and the periodic refresh keeps it, so a refresh never undoes
// a condition the page set (a track test scanning the same video).
import type { AppController } from './appController.ts';

export interface ButtonState {
  text: string;
  title: string;
  disabled: boolean;
}

export function raceTestButtonState(app: AppController, trackTestRunning: boolean): ButtonState {
  const racing = app.isRacing;
  const loaded = app.sourceKind === 'file' && app.hasPicture;
  const raceTest = app.isRaceTest;
  const testing = loaded && raceTest;
  let title: string;
  if (!loaded) title = '只对载入的竞速录像可用：先点左边「打开竞速录像」；采集卡直播流请用顶栏「开始 / 停止」';
  else if (racing) title = '比赛进行中（顶栏「开始」开启）：只能用顶栏「停止」结束比赛，赛道测试要等这场比赛结束';
  else if (trackTestRunning && !raceTest) title = '采样调试正在扫描同一段视频：先到「判定设置」页底部点「停止采样调试」再开始判定计时';
  else if (testing) title = '停止本机测试并把计时清零（视频继续播放）；本次成绩没有推给主机';
  else title = '纯本机测试：判定与计时照跑、判定日志照记，但一分数据都不推给比赛主机。按当前草稿参数判定（调完不用先保存），正式跑请用顶栏「开始」';
  return {
    text: testing ? '停止测试' : '赛道测试',
    title,
    disabled: !loaded || racing || (trackTestRunning && !raceTest),
  };
}
