// Loaded beside the page by the track-save benchmark: the benchmarks' track
// kept in the page, its stages waiting for paints as the page's keeper does.
import { nextPaint } from '../src/ui/nextPaint.ts';
import { benchTrack } from '../tests/bench/benchTrack.ts';

(window as unknown as { __qxBench: unknown }).__qxBench = { make: () => benchTrack({ nextPaint }) };
