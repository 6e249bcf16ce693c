// What passes between live judging and the sample and track tests: a
// running test takes every frame before live judging does (and nothing is
// judged live meanwhile), and its diagnostics stand in for the live ones.
import type { RgbaFrame } from '../common/signature.ts';
import type { Disposable } from '../common/events.ts';
import type { FrameMeta } from '../media/frameSource.ts';
import type { SimDiagnostics } from '../results/gateEvents.ts';

export interface FrameTest {
  readonly running: boolean;
  handleFrame(frame: RgbaFrame, meta: FrameMeta): boolean;
  diagnosticsOf(lane: number, gateId: string): SimDiagnostics | null;
  // The last judged gate's diagnostics of the running test.
  readonly testDiag: SimDiagnostics | null;
  stop(): void;
}

export class TestHandOff {
  private test: FrameTest | null = null;

  // One test runner takes the frames first; a second would race it for them.
  attach(test: FrameTest): Disposable {
    if (this.test) throw new Error('controller: the tests already have their one runner');
    this.test = test;
    return { dispose: () => void (this.test === test && (this.test = null)) };
  }

  get running(): boolean {
    return this.test?.running ?? false;
  }

  // True when a running test took the frame: judging it live as well would
  // count the same picture twice and slow both.
  take(frame: RgbaFrame, meta: FrameMeta): boolean {
    return this.test?.running === true && this.test.handleFrame(frame, meta);
  }

  stop(): void {
    this.test?.stop();
  }

  // A running test's last diagnostics (shown instead of live ones), or null.
  get diagnostics(): SimDiagnostics | null {
    return this.test?.running ? this.test.testDiag : null;
  }

  diagnosticsOf(lane: number, gateId: string): SimDiagnostics | null | undefined {
    return this.test?.running ? this.test.diagnosticsOf(lane, gateId) : undefined;
  }
}
