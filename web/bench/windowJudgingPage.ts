// The window judging benchmark's page script: in the judging worker it starts
// the worker alone, as the page's own entry does; in the page, the benchmark.
import { inJudgeWorker, runJudgeWorker } from '../src/worker/judgeWorker.ts';

if (inJudgeWorker()) runJudgeWorker();
else void import('./windowJudgingRun.ts');
