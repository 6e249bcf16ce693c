// The page script's entry. The same script runs the judging worker: there it
// starts the worker alone; in the page it starts the page, whose modules are
// then evaluated (the bundler keeps a dynamic import of a bundled module in
// the one script, evaluated when called).
import { inJudgeWorker, runJudgeWorker } from './worker/judgeWorker.ts';

if (inJudgeWorker()) runJudgeWorker();
else void import('./main.ts');
