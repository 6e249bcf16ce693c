// The judge core module's bytes, fetched from the page's own assets (the
// desktop serves the embedded page, a browser the static server).
import { CORE_MODULE_URL } from '../common/buildSettings.ts';

export const JUDGE_CORE_URL = CORE_MODULE_URL;
export const loadFailedMessage = (status: number, url: string): string => `加载判定核心失败：HTTP ${status}（${url}）`;

export async function fetchJudgeCore(): Promise<ArrayBuffer> {
  const res = await fetch(JUDGE_CORE_URL);
  if (!res.ok) throw new Error(loadFailedMessage(res.status, JUDGE_CORE_URL));
  return res.arrayBuffer();
}
