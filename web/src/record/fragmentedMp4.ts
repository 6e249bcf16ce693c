// Encoded H.264 chunks into fragmented MP4: the header first, then one
// movie fragment per key-frame interval, each handed on as soon as it is
// complete. A file cut off after any fragment still plays up to it.
import { EncodedPacket, EncodedVideoPacketSource, Mp4OutputFormat, Output, StreamTarget } from 'mediabunny';
import type { StreamTargetChunk } from 'mediabunny';

export interface FragmentedMp4Muxer {
  // Chunks in the encoder's order; the first one brings the decoder config.
  add(chunk: EncodedVideoChunk, meta: EncodedVideoChunkMetadata | undefined): Promise<void>;
  // Writes the last fragment and the random-access index.
  finish(): Promise<void>;
}

// onBytes gets the file's bytes strictly in order, one call per fragment
// (the header and the closing index on their own).
export async function createFragmentedMp4Muxer(
  fragmentSeconds: number,
  onBytes: (bytes: Uint8Array) => void,
): Promise<FragmentedMp4Muxer> {
  let written = 0;
  const writable = new WritableStream<StreamTargetChunk>({
    write(chunk) {
      // Appending to a file needs every write to continue where the last one ended.
      if (chunk.position !== written) throw new Error(`分段 MP4 写入位置错乱（${chunk.position}，应为 ${written}）`);
      written += chunk.data.byteLength;
      onBytes(chunk.data);
    },
  });
  const output = new Output({
    format: new Mp4OutputFormat({ fastStart: 'fragmented', minimumFragmentDuration: fragmentSeconds }),
    target: new StreamTarget(writable),
  });
  const source = new EncodedVideoPacketSource('avc');
  output.addVideoTrack(source);
  await output.start();
  return {
    add: (chunk, meta) => source.add(EncodedPacket.fromEncodedChunk(chunk), meta),
    finish: () => output.finalize(),
  };
}
