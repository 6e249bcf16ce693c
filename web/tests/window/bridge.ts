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

async function attempt<T>(run: () => Promise<T>): Promise<{ ok: boolean; value?: T; error?: string }> {
  try {
    return { ok: true, value: await run() };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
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
  };
}

roundTrips().then(
  (result) => invoke('test_report', { text: JSON.stringify(result) }),
  (error) => invoke('test_report', { text: JSON.stringify({ crashed: errorText(error) }) }),
).finally(() => void window.__QUORVEX__?.window.destroy());
