// Loaded beside the page by the browser tests: the page's own UI modules,
// acting on the live document, reachable from the test.
import { section } from '../../src/ui/blocks.ts';
import { helpIcon } from '../../src/ui/blocks.ts';
import { nextPaint } from '../../src/ui/nextPaint.ts';
import { closeProgress, openProgress, setProgress } from '../../src/ui/progress.ts';
import { setStatus } from '../../src/ui/status.ts';
import { thumbnail } from '../../src/ui/thumbnail.ts';
import { AppController } from '../../src/controller/appController.ts';
import { parseTrackDocument } from '../../src/common/trackDocument.ts';
import { templateSource } from '../../src/common/pool.ts';
import { listCaptureDevices } from '../../src/media/capture.ts';
import { VideoFrameGrabber } from '../../src/media/frameGrabber.ts';
import { JudgeSessionHandle } from '../../src/judge/judgeCore.ts';
import { buildJudgeJob } from '../../src/common/judgeJob.ts';
import { RenderLoop } from '../../src/ui/renderLoop.ts';
import { WorkerJudging } from '../../src/worker/workerJudging.ts';
import { checkPixels } from '../window/pixelCheck.ts';
import { CorePixels } from '../../src/worker/corePixels.ts';

(window as unknown as { __qxTest: unknown }).__qxTest = {
  section, helpIcon, nextPaint, openProgress, setProgress, closeProgress, setStatus, thumbnail,
  AppController, parseTrackDocument, templateSource, listCaptureDevices, VideoFrameGrabber, JudgeSessionHandle, buildJudgeJob,
  RenderLoop, WorkerJudging, checkPixels, CorePixels,
};
