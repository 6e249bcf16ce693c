// Numeric helpers written out as the judging core writes them, so that the
// page's scores carry the very same bits: the core rounds half away from zero
// and takes maxima that ignore a NaN operand (Math.max propagates NaN).

export function roundHalfAway(v: number): number {
  if (!(v === v)) return v;
  const f = Math.floor(v);
  if (v >= 0) return v - f >= 0.5 ? f + 1 : f;
  const c = Math.ceil(v);
  return c - v >= 0.5 ? c - 1 : c;
}

export function maxIgnoreNan(a: number, b: number): number {
  if (a !== a) return b;
  if (b !== b) return a;
  return a > b ? a : b;
}

export function clampValue(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}
