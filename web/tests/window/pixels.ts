// The pixel parity check in the real window: each case's video and qx-cli's
// frames of it are files in the video cache, played from the desktop's media
// address and read from the local-file route as the desktop does a chosen
// file; the results go to the window
// test with test_report.
import { desktop, errorText, invoke } from '../../src/bridge/desktop.ts';
import { localFileUrl } from '../../src/bridge/video.ts';
import { checkPixels } from './pixelCheck.ts';

interface WindowCase {
  name: string;
  video: string; // path
  reference: string; // path
  planes?: string; // path
  width: number;
  height: number;
  frameBytes: number;
}

const query = new URLSearchParams(location.search);
const cases = JSON.parse(query.get('cases') ?? '[]') as WindowCase[];
const frames = Number(query.get('frames'));
const fps = Number(query.get('fps'));

async function run(): Promise<unknown> {
  const results = [];
  for (const c of cases) {
    results.push(await checkPixels({ name: c.name, video: localFileUrl(c.video), reference: localFileUrl(c.reference),
      playUrl: await desktop().media.url(c.video), planes: c.planes ? localFileUrl(c.planes) : undefined, width: c.width, height: c.height, frames, fps,
      byUrl: true }, c.frameBytes));
  }
  return { results, userAgent: navigator.userAgent };
}

run().then(
  (result) => invoke('test_report', { text: JSON.stringify(result) }),
  (error) => invoke('test_report', { text: JSON.stringify({ crashed: errorText(error) }) }),
).finally(() => void window.__QUORVEX__?.window.destroy());
