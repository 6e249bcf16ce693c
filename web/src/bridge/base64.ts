// Standard base64 of recording chunks. The binary text is built in slices so
// that no single String.fromCharCode call exceeds the engine's argument
// limit, and the slices are joined once instead of growing one string.
const SLICE_BYTES = 32768;

export function bytesToBase64Chunked(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += SLICE_BYTES) {
    const slice = bytes.subarray(start, Math.min(start + SLICE_BYTES, bytes.length));
    parts.push(String.fromCharCode.apply(null, slice as unknown as number[]));
  }
  return btoa(parts.join(''));
}
