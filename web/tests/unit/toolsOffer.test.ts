import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { ToolsStatus } from '../../src/bridge/video.ts';
import { loadWithToolsOffer, offerToolsInstall } from '../../src/controller/toolsOffer.ts';

const TOOLS_DIR = '/home/racer/.local/share/Kelmora/Quorvex/tools';
const missing: ToolsStatus = { ffmpeg: null, ffprobe: null, ready: false, dir: TOOLS_DIR, winget: false };

function run(status: ToolsStatus | Error, answer: boolean, install: Error | null = null) {
  const said: string[] = [];
  const asked: string[] = [];
  const question: object[] = [];
  let installs = 0;
  const deps = {
    readToolsStatus: async () => {
      if (status instanceof Error) throw status;
      return status;
    },
    installTools: async () => {
      installs += 1;
      if (install) throw install;
    },
    ask: async (text: string, options: object) => {
      asked.push(text);
      question.push(options);
      return answer;
    },
    notify: (text: string, level: string) => void said.push(`${level}:${text}`),
    errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  };
  return { deps, said, asked, question, installs: () => installs };
}

test('without winget: the manual text names the tools folder, one prepare call, no retry', async () => {
  const r = run(missing, true);
  let prepares = 0;
  await loadWithToolsOffer(async () => {
    prepares += 1;
    throw new Error('ffmpeg 未找到');
  }, (m) => offerToolsInstall(m, r.deps), r.deps.notify, r.deps.errorText);
  assert.equal(prepares, 1);
  assert.deepEqual(r.asked, []);
  assert.deepEqual(r.said, [
    `err:缺少视频组件（ffmpeg / ffprobe），本机没有 winget 无法自动安装。请手动把两个 exe 放到：${TOOLS_DIR}`,
    'err:ffmpeg 未找到',
  ]);
});

test('the offer: when it is made and what it answers', async () => {
  const winget = { ...missing, winget: true };
  const cases: [string, ToolsStatus | Error, boolean, Error | null, boolean, string[]][] = [
    ['视频无法解码', winget, true, null, false, []],
    ['FFMPEG failed', { ...winget, ready: true }, true, null, false, []],
    ['ffmpeg failed', new Error('x'), true, null, false, []],
    ['ffmpeg failed', winget, false, null, false, []],
    ['ffmpeg failed', winget, true, null, true,
      ['info:正在安装视频组件（winget，可能需要几分钟）…', 'ok:视频组件已安装，重新载入视频…']],
    ['ffmpeg failed', winget, true, new Error('exit 5'), false,
      ['info:正在安装视频组件（winget，可能需要几分钟）…', 'err:安装视频组件失败：exit 5']],
  ];
  for (const [message, status, answer, install, want, said] of cases) {
    const r = run(status, answer, install);
    assert.equal(await offerToolsInstall(message, r.deps), want, message);
    assert.deepEqual(r.said, said, message);
  }
  // The question box names its own two buttons.
  const r = run({ ...missing, winget: true }, false);
  await offerToolsInstall('ffmpeg failed', r.deps);
  assert.deepEqual(r.question, [{ title: '安装视频组件', kind: 'info', okLabel: '下载安装', cancelLabel: '取消' }]);
});

test('after an install the video is opened exactly once more', async () => {
  let prepares = 0;
  const said: string[] = [];
  await loadWithToolsOffer(async () => {
    prepares += 1;
    throw new Error(`ffmpeg failed ${prepares}`);
  }, async () => true, (t, l) => void said.push(`${l}:${t}`), (e) => (e as Error).message);
  assert.equal(prepares, 2);
  assert.deepEqual(said, ['err:ffmpeg failed 2']);
});
