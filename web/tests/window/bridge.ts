// Loaded by the desktop harness in the real window: round trips of the
// page's own bridge modules through the real desktop commands, reported to
// the window test with the harness's test_report command.
import { IN_DESKTOP, errorText, invoke } from '../../src/bridge/desktop.ts';
import { readDataDir, readDeviceConfig, writeDeviceConfig } from '../../src/bridge/config.ts';
import { writeTextFile } from '../../src/bridge/files.ts';
import { readClientIdentity } from '../../src/bridge/identity.ts';
import { openRecordingSink } from '../../src/bridge/recording.ts';
import { deleteTrack, listTracks, readTrack, writeTrack } from '../../src/bridge/tracks.ts';
import { appVersion } from '../../src/bridge/window.ts';
import { CORE_MODULE_URL } from '../../src/common/buildSettings.ts';
import { buildJudgeJob } from '../../src/common/judgeJob.ts';
import { defaultTrackSim, newGate } from '../../src/common/track.ts';
import { laneViewports } from '../../src/common/viewports.ts';
import { JudgeCore } from '../../src/judge/judgeCore.ts';

async function attempt<T>(run: () => Promise<T>): Promise<{ ok: boolean; value?: T; error?: string }> {
  try {
    return { ok: true, value: await run() };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// The page's judge core module in this engine: one gate in four lanes, a few
// pushes of frames the window test draws alike (integer arithmetic only).
// The test runs the same package natively and compares the result texts.
const CORE_FRAME = { width: 320, height: 180, pushes: 3 };

function coreFramePixel(x: number, y: number, f: number): number {
  return ((x * 3 + y * 5 + f * 17) % 200) + 20;
}

async function judgeCoreRun(): Promise<{ job: string; texts: string[] }> {
  const core = await JudgeCore.fromBytes(await (await fetch(CORE_MODULE_URL)).arrayBuffer());
  const { width, height, pushes } = CORE_FRAME;
  const gate = newGate('g1', '门一', 'start', true);
  const grid = (seed: number) => ({ cols: 32, rows: 18, gray: Array.from({ length: 576 }, (_, i) => ((i * seed) % 101) / 50 - 1) });
  // Seventeen a phase: a group of four packed blocks and a block over.
  for (let k = 0; k < 17; k++) {
    gate.signatures.before.push(grid(3 + k));
    gate.signatures.cross.push(grid(29 + k));
    gate.signatures.after.push(grid(61 + k));
  }
  const params = defaultTrackSim();
  const job = buildJudgeJob({
    roi: { x: 0, y: 0, w: 1, h: 1 },
    altRoi: null,
    viewports: laneViewports(width, height, 'grid'),
    gates: [1, 2, 3, 4].map((lane) => ({ lane, gate, params })),
  });
  const texts = core.call((qx) => {
    const utf8 = new TextDecoder('utf-8');
    const jobAt = qx.qx_alloc(job.length) >>> 0;
    new Uint8Array(qx.memory.buffer, jobAt, job.length).set(job);
    const h = qx.qx_session_new(jobAt, job.length) >>> 0;
    qx.qx_free(jobAt, job.length);
    const n = width * height * 4;
    const px = qx.qx_alloc(n) >>> 0;
    const out: string[] = [];
    for (let f = 0; f < pushes; f++) {
      const view = new Uint8Array(qx.memory.buffer, px, n);
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
          const i = (y * width + x) * 4, v = coreFramePixel(x, y, f);
          view[i] = v;
          view[i + 1] = v >> 1;
          view[i + 2] = 255 - v;
          view[i + 3] = 255;
        }
      const len = qx.qx_session_push(h, px, n, width, height, f * 40) >>> 0;
      out.push(utf8.decode(new Uint8Array(qx.memory.buffer, qx.qx_session_result(h) >>> 0, len)));
    }
    qx.qx_free(px, n);
    qx.qx_session_free(h);
    return out;
  });
  return { job: Array.from(job, (b) => b.toString(16).padStart(2, '0')).join(''), texts };
}

async function roundTrips(): Promise<Record<string, unknown>> {
  const chunk = new Uint8Array(70000).map((_, i) => (i * 7) & 255);
  return {
    inDesktop: IN_DESKTOP,
    version: await attempt(appVersion),
    dataDir: await attempt(readDataDir),
    exported: await attempt(() => writeTextFile('bridge-export.txt', '门 1\n')),
    config: await attempt(async () => {
      await writeDeviceConfig('{"laneCount":1}');
      return readDeviceConfig();
    }),
    written: await attempt(() => writeTrack('桥接赛道', JSON.stringify({ name: '桥接赛道', gates: [] }))),
    read: await attempt(() => readTrack('桥接赛道')),
    listed: await attempt(async () => (await listTracks()).map((t) => t.name)),
    deleted: await attempt(async () => [await deleteTrack('桥接赛道'), await deleteTrack('桥接赛道')]),
    identity: await attempt(readClientIdentity),
    recording: await attempt(async () => {
      const sink = await openRecordingSink('bridge.webm', '   ');
      await sink.write(chunk);
      await sink.write(chunk.subarray(0, 5));
      return sink.close();
    }),
    refused: await attempt(() => invoke('qx_write_text', { name: 'x.txt' })),
    judgeCore: await attempt(judgeCoreRun),
  };
}

roundTrips().then(
  (result) => invoke('test_report', { text: JSON.stringify(result) }),
  (error) => invoke('test_report', { text: JSON.stringify({ crashed: errorText(error) }) }),
).finally(() => void window.__QUORVEX__?.window.destroy());
