// Real time's frames from the decoder, against a decoder whose frames are
// plain records: each presented time gets the frame on show then, seeks and
// loops start the decoder again, and a decoder whose frames are not the
// element's (or that keeps arriving late) is given up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { DecodedFrame, DecodedFrames } from '../../src/media/decodedFrames.ts';
import { DECODER_TOO_SLOW, PlaybackFrames, TIMES_DISAGREE } from '../../src/media/playbackFrames.ts';

const GAP = 1 / 30;

interface FakeReader extends DecodedFrames {
  runs: number;
  open: number; // samples handed out and not yet closed
}

// `count` frames at `offset` + i·gap; the first frame of a run waits
// `firstMs`, every later one `eachMs`.
function fakeReader(count: number, offset = 0, firstMs = 0, gap = GAP, eachMs = 0): FakeReader {
  const reader: FakeReader = {
    width: 4, height: 4, duration: count * gap, tags: { matrix: 'bt601', fullRange: false }, runs: 0, open: 0,
    async *frames(from: number): AsyncGenerator<DecodedFrame, void, unknown> {
      reader.runs += 1;
      let i = Math.max(0, Math.floor((from - offset) / gap + 1e-6));
      if (firstMs) await new Promise((r) => setTimeout(r, firstMs));
      for (let first = true; i < count; i++, first = false) {
        if (!first && eachMs) await new Promise((r) => setTimeout(r, eachMs));
        const time = offset + i * gap;
        reader.open += 1;
        let closed = false;
        const sample = {
          timestamp: time,
          close: () => {
            if (!closed) reader.open -= 1;
            closed = true;
          },
          toVideoFrame: () => ({ time, close: () => {} }),
        };
        yield { sample, time } as unknown as DecodedFrame;
      }
    },
    close: () => {},
  };
  return reader;
}

const timeOf = (frame: unknown): number => Math.round((frame as { time: number }).time / GAP);

test('each presented time gets the frame on show then; a jump back or far ahead starts the decoder again', async () => {
  const reader = fakeReader(90);
  const playback = new PlaybackFrames(reader);
  // In order with a frame skipped, then a loop to the start, a seek 2 s on,
  // and the element's time running past the last frame.
  const cases: [number, number, number][] = [
    [0, 0, 1], [1, 1, 1], [3, 3, 1], [4, 4, 1], [0, 0, 2], [1, 1, 2], [62, 62, 3], [89, 89, 3], [90, 89, 3], [91, 89, 3],
  ];
  for (const [presented, frame, runs] of cases) {
    const got = await playback.frameAt(presented * GAP, GAP);
    assert.ok(got.frame, `frame at ${presented}`);
    assert.equal(timeOf(got.frame), frame, `frame at ${presented}`);
    assert.equal(reader.runs, runs, `decoder runs at ${presented}`);
  }
  playback.close();
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(reader.open, 0, 'every decoded frame is closed');
});

test('a decoder whose frames are not the presented ones, or that keeps arriving late once started, is given up', async () => {
  const cases = [
    // Each read far from the last, so each starts the decoder again.
    { name: 'times off by a part of a frame', reader: fakeReader(90, 0.5 + 0.4 * GAP), waitMs: 1000, step: 40,
      spacingMs: 10, answers: ['', '', TIMES_DISAGREE, TIMES_DISAGREE] },
    // Three frames on each time, two of them still to decode (200 ms each):
    // a late start would not count, late frames walked on to do.
    { name: 'late every frame', reader: fakeReader(90, 0, 0, GAP, 200), waitMs: 20, step: 3, spacingMs: 450,
      answers: ['frame', '', '', DECODER_TOO_SLOW] },
    { name: 'late at every start', reader: fakeReader(90, 0, 200), waitMs: 20, step: 40, spacingMs: 250,
      answers: ['', '', '', ''] },
  ];
  for (const c of cases) {
    const playback = new PlaybackFrames(c.reader, c.waitMs);
    const answers: string[] = [];
    for (let i = 0; i < c.answers.length; i++) {
      const got = await playback.frameAt(i * c.step * GAP, GAP);
      answers.push(got.frame ? 'frame' : got.givenUp);
      await new Promise((r) => setTimeout(r, c.spacingMs));
    }
    assert.deepEqual(answers, c.answers, c.name);
    playback.close();
  }
});

test('a slow start of the decoder falls back for that frame alone; the next frame on time is the decoder\'s again', async () => {
  const reader = fakeReader(90, 0, 60);
  const playback = new PlaybackFrames(reader, 20);
  const first = await playback.frameAt(0, GAP);
  assert.equal(first.frame, null);
  assert.equal(first.givenUp, '');
  await new Promise((r) => setTimeout(r, 100));
  const next = await playback.frameAt(GAP, GAP);
  assert.ok(next.frame);
  assert.equal(timeOf(next.frame), 1);
  playback.close();
});

test('a presented time a moment off its frame\'s own (a millisecond clock) still gets that frame', async () => {
  const reader = fakeReader(120, 0, 0, 1 / 60);
  const playback = new PlaybackFrames(reader);
  // 60 fps with the element's times rounded to the millisecond, up and down,
  // and the frame gap not learnt yet (the 30 fps default).
  for (const t of [0, 0.017, 0.033, 0.05, 0.067, 0.083, 0.1]) {
    const got = await playback.frameAt(t, GAP);
    assert.ok(got.frame, `${t}`);
    assert.equal(Math.round((got.frame as unknown as { time: number }).time * 60), Math.round(t * 60), `${t}`);
  }
  playback.close();
});

test('a decoder whose read never comes back is given up once it has been out for three waits', async () => {
  const reader = fakeReader(90);
  reader.frames = async function* (): AsyncGenerator<DecodedFrame, void, unknown> {
    await new Promise(() => {});
  };
  const playback = new PlaybackFrames(reader, 20);
  assert.deepEqual(await playback.frameAt(0, GAP), { frame: null, givenUp: '' });
  assert.deepEqual(await playback.frameAt(GAP, GAP), { frame: null, givenUp: '' });
  await new Promise((r) => setTimeout(r, 70));
  assert.deepEqual(await playback.frameAt(2 * GAP, GAP), { frame: null, givenUp: DECODER_TOO_SLOW });
  playback.close();
});
