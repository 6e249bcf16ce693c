// Loaded beside the page by the browser tests: the page's own UI modules,
// acting on the live document, reachable from the test.
import { section } from '../../src/ui/blocks.ts';
import { helpIcon } from '../../src/ui/blocks.ts';
import { nextPaint } from '../../src/ui/next_paint.ts';
import { closeProgress, openProgress, setProgress } from '../../src/ui/progress.ts';
import { setStatus } from '../../src/ui/status.ts';
import { thumbnail } from '../../src/ui/thumbnail.ts';

(window as unknown as { __qxTest: unknown }).__qxTest = {
  section, helpIcon, nextPaint, openProgress, setProgress, closeProgress, setStatus, thumbnail,
};
