// Real-time judging of a file takes each frame the video element presents
// from the file's own decoder: the element only paces it. Some engines
// (WebKitGTK) hand the element's frames out already turned into RGB by their
// own rule, and a frame read from the element a moment late may be the next
// one; the decoder's frame at the presented time is that frame, in its planes.
import type { DecodedFrames } from './decodedFrames.ts';
import { FrameCursor } from './frameCursor.ts';
import { frameMatches } from './frameGrabber.ts';

// Longer than a restart from the key frame before a seek takes. A decoder
// that misses it, or whose frame is not the presented one, this many times
// in a row is given up for the element's frames.
const WAIT_MS = 1000;
const MISS_LIMIT = 3;
// Below half the gap of a 240 fps file, above a millisecond clock's rounding.
const SAME_TIME = 0.002;

export const playbackGivenUpNote = (why: string): string => `[视频] 实时判定改读视频元素的画面（${why}）`;
export const DECODER_TOO_SLOW = '解码跟不上播放';
export const TIMES_DISAGREE = '解码帧的时间与播放的画面对不上';

export type PlaybackFrame = { frame: VideoFrame } | { frame: null; givenUp: string };

export class PlaybackFrames {
  private readonly cursor: FrameCursor;
  private pending: Promise<unknown> | null = null;
  private pendingSince = 0;
  private misses = 0;
  private givenUp = '';

  // `waitMs`: how long a presented frame waits for the decoder.
  constructor(readonly reader: DecodedFrames, private readonly waitMs = WAIT_MS) {
    this.cursor = new FrameCursor(reader);
  }

  get given(): string {
    return this.givenUp;
  }

  // The frame on show at the element's media time `t`, for the caller to
  // close. Null for this frame alone while a read is still out (the element's
  // picture stands in), and for good (`givenUp` says why) once the decoder
  // fails, keeps arriving late, or its frames are not the element's.
  async frameAt(t: number, frameSeconds: number): Promise<PlaybackFrame> {
    if (this.givenUp) return { frame: null, givenUp: this.givenUp };
    if (this.pending) {
      // A read that never comes back is a decoder that stopped.
      if (performance.now() - this.pendingSince > this.waitMs * MISS_LIMIT) this.giveUp(DECODER_TOO_SLOW);
      return { frame: null, givenUp: this.givenUp };
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    // A start of the decoder (the first frame, a seek, a loop) may take long
    // once, a cold decoder most: only late frames walked on to count.
    const restart = this.cursor.startsAgainAt(t);
    // A presented time is a frame's own: the frame at that time, give or take
    // the rounding of the container's clock, is the one, with no wait for the
    // frame after it.
    const read = this.cursor.shownAt(t, (held) => Math.abs(held.time - t) <= SAME_TIME);
    this.pending = read;
    this.pendingSince = performance.now();
    void read.then(() => {}, () => {}).then(() => {
      if (this.pending === read) this.pending = null;
    });
    try {
      const shown = await Promise.race([read, new Promise<'late'>((r) => (timer = setTimeout(() => r('late'), this.waitMs)))]);
      if (shown === 'late') return restart ? { frame: null, givenUp: '' } : this.missed(DECODER_TOO_SLOW);
      if (!shown) return { frame: null, givenUp: '' };
      // Past the last frame the element still shows it (its media time runs
      // on to the end); elsewhere a presented time is a frame's own.
      if (shown.ahead && !frameMatches(shown.held.time, t, frameSeconds)) return this.missed(TIMES_DISAGREE);
      this.misses = 0;
      const frame = shown.held.sample.toVideoFrame();
      this.cursor.prefetch();
      return { frame };
    } catch (e) {
      this.giveUp(e instanceof Error ? e.message : String(e));
      return { frame: null, givenUp: this.givenUp };
    } finally {
      if (timer !== null) clearTimeout(timer);
    }
  }

  private missed(why: string): PlaybackFrame {
    this.misses += 1;
    if (this.misses >= MISS_LIMIT) this.giveUp(why);
    return { frame: null, givenUp: this.givenUp };
  }

  private giveUp(why: string): void {
    this.givenUp = why;
    this.cursor.close();
  }

  close(): void {
    this.cursor.close();
  }
}
