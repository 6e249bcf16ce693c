// A decoded file's frames walked forwards, from one position on, to the
// frame on show at a later time. A time behind the frame held, or far ahead
// of it, starts again at the key frame before that time: walking there would
// decode every frame on the way.
import type { DecodedFrame, DecodedFrames } from './decodedFrames.ts';
import { TIME_GRAIN } from './frameGrabber.ts';

const FORWARD_SECONDS = 1;

export interface ShownFrames {
  // The last frame starting at or before the asked time (the file's first
  // when the time lies before it), and the one after it (null at the end;
  // undefined when the walk stopped before reading it).
  held: DecodedFrame;
  ahead: DecodedFrame | null | undefined;
}

export class FrameCursor {
  private frames: AsyncGenerator<DecodedFrame, void, unknown> | null = null;
  private held: DecodedFrame | null = null;
  private ahead: Promise<DecodedFrame | null> | null = null;
  // Raised by every restart and by close, so a walk overtaken by one stops.
  private run = 0;
  private closed = false;

  constructor(private readonly reader: DecodedFrames) {}

  // The frames stay the cursor's: they are valid until the next call or close.
  // `enough`: a frame the caller knows to be the one on show (its own time,
  // give or take the rounding of the container's clock): the walk stops at it
  // without reading the frame after it, even a moment past `t`.
  async shownAt(t: number, enough?: (held: DecodedFrame) => boolean): Promise<ShownFrames | null> {
    if (this.closed) return null;
    if (this.held && this.startsAgainAt(t)) this.drop();
    const run = this.run;
    if (!this.held) {
      const frames = this.reader.frames(t);
      this.frames = frames;
      const first = await frames.next();
      if (run !== this.run) {
        if (!first.done) first.value.sample.close();
        void frames.return(undefined).catch(() => {});
        return null;
      }
      if (first.done) {
        this.drop();
        return null;
      }
      this.held = first.value;
    }
    for (;;) {
      if (enough?.(this.held)) return { held: this.held, ahead: undefined };
      const ahead = await this.next();
      if (run !== this.run || !this.held) return null;
      if (!ahead || (ahead.time > t + TIME_GRAIN && !enough?.(ahead))) return { held: this.held, ahead };
      this.held.sample.close();
      this.held = ahead;
      this.ahead = null;
    }
  }

  // True when a walk to `t` starts the decoder again (from the key frame
  // before `t`) rather than walking on from the frame held.
  startsAgainAt(t: number): boolean {
    return !this.held || this.held.time > t + TIME_GRAIN || t - this.held.time > FORWARD_SECONDS;
  }

  // Starts decoding the frame after the one held, so the next walk finds it ready.
  prefetch(): void {
    if (this.held && this.frames) void this.next().catch(() => {});
  }

  private next(): Promise<DecodedFrame | null> {
    const frames = this.frames;
    if (!frames) return Promise.resolve(null);
    this.ahead ??= frames.next().then((step) => (step.done ? null : step.value));
    return this.ahead;
  }

  private drop(): void {
    this.run += 1;
    this.held?.sample.close();
    this.held = null;
    const pending = this.ahead;
    this.ahead = null;
    void pending?.then((f) => f?.sample.close(), () => {});
    const frames = this.frames;
    this.frames = null;
    // The generator's finally runs once its pending read (if any) settles.
    if (frames) {
      void (pending ?? Promise.resolve()).then(() => {}, () => {})
        .then(() => frames.return(undefined)).catch(() => {});
    }
  }

  close(): void {
    if (this.closed) return;
    this.drop();
    this.closed = true;
  }
}
