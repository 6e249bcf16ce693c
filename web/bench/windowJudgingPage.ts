// The window judging benchmark's page script: in the judging worker it starts
// the worker alone, as the page's own entry does; in the page, the benchmark.
import { inJudgeWorker, offerJudgeWorkerScript, runJudgeWorker } from '../src/worker/judgeWorker.ts';

if (inJudgeWorker()) {
  runJudgeWorker();
} else {
  offerJudgeWorkerScript(import.meta.url);
  void import('./windowJudgingRun.ts');
}
