// Which host lane each judged local lane reports to. The mapping is one to
// one: two local lanes feeding one host lane would send the host two pilots'
// passes as one. A local lane left without a host lane is timed by the page
// alone, and the user is told so.

export interface LanePair {
  local: number;
  host: number;
}

export interface LaneMap {
  pairs: LanePair[];
  // Judged local lanes that no host lane takes (only while the host assigned any).
  localOnly: number[];
}

const ascending = (lanes: readonly number[]): number[] => [...new Set(lanes)].sort((a, b) => a - b);

export function laneMap(localLanes: readonly number[], assignedLanes: readonly number[]): LaneMap {
  const locals = ascending(localLanes);
  const assigned = ascending(assignedLanes);
  if (assigned.length === 0 || locals.length === 0) return { pairs: [], localOnly: [] };
  let pairs: LanePair[];
  if (locals.length === assigned.length) {
    pairs = locals.map((local, i) => ({ local, host: assigned[i] as number }));
  } else if (locals.length === 1) {
    const local = locals[0] as number;
    pairs = [{ local, host: assigned.includes(local) ? local : (assigned[0] as number) }];
  } else {
    pairs = locals.filter((l) => assigned.includes(l)).map((l) => ({ local: l, host: l }));
  }
  const mapped = new Set(pairs.map((p) => p.local));
  return { pairs, localOnly: locals.filter((l) => !mapped.has(l)) };
}

export const toHostLane = (map: LaneMap, local: number): number | null =>
  map.pairs.find((p) => p.local === local)?.host ?? null;

export const toLocalLane = (map: LaneMap, host: number): number | null =>
  map.pairs.find((p) => p.host === host)?.local ?? null;

export function laneMappingText(map: LaneMap): string {
  const moved = map.pairs.filter((p) => p.local !== p.host).map((p) => `本地 ${p.local} 号 → 主机 ${p.host} 号`);
  return moved.length > 0 ? `通道映射：${moved.join('；')}` : '';
}

export function localOnlyWarning(map: LaneMap): string {
  return map.localOnly.length > 0 ? `本地 ${map.localOnly.join('、')} 号道没有对应的主机赛道，只在本机计时` : '';
}
