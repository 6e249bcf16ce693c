// Per-device settings (lanes, camera, recording folder, debug log, last track),
// the page's working record that joins them with the edited track, and the
// committed copy of a track that live racing judges.
import { normalizeSampleGap } from './pool.ts';
import { clampNumber } from './trackDocument.ts';
import {
  DEVICE_CONFIG_VERSION,
  defaultGates,
  defaultTrackSim,
  type Aspect,
  type Gate,
  type GateOrder,
  type Roi,
  type TrackSim,
} from './track.ts';

export interface LaneSetting {
  lane: number;
  enabled: boolean;
}

export interface CameraSettings {
  deviceId: string;
  width: number;
  height: number;
  frameRate: number;
}

export interface DeviceConfig {
  version: number;
  lanes: LaneSetting[];
  laneCount: 1 | 4;
  camera: CameraSettings;
  recordDir: string;
  diagLog: boolean | null;
  lastTrack: string;
}

export interface AppConfig {
  version: number;
  gates: Gate[];
  lanes: LaneSetting[];
  laneCount: 1 | 4;
  aspect: Aspect;
  gateOrder: GateOrder;
  timingGatePriority: boolean;
  dualAspect: boolean;
  learnGapSeconds: number;
  sim: TrackSim;
  trackName: string;
  profiles: unknown[];
  camera: CameraSettings;
  recordDir: string;
  diagLog: boolean | null;
}

export interface TrackSnapshot {
  name: string;
  gates: Gate[];
  sim: TrackSim;
  aspect: Aspect;
  dualAspect: boolean;
  gateOrder: GateOrder;
  timingGatePriority: boolean;
  learnGapSeconds: number;
  roi: Roi | null;
}

export const defaultLanes = (): LaneSetting[] => [1, 2, 3, 4].map((lane) => ({ lane, enabled: true }));
const defaultCamera = (): CameraSettings => ({ deviceId: '', width: 1920, height: 1080, frameRate: 60 });

type JsonObject = Record<string, unknown>;
const isObject = (v: unknown): v is JsonObject => typeof v === 'object' && v !== null && !Array.isArray(v);

function parseLanes(value: unknown): LaneSetting[] {
  if (!Array.isArray(value)) return defaultLanes();
  const out: LaneSetting[] = [];
  for (const e of value) {
    if (out.length >= 4) break;
    if (!isObject(e) || typeof e['lane'] !== 'number' || !Number.isFinite(e['lane'])) continue;
    const lane = Math.min(4, Math.max(1, e['lane']));
    if (out.some((l) => l.lane === lane)) continue;
    out.push({ lane, enabled: typeof e['enabled'] === 'boolean' ? e['enabled'] : true });
  }
  return out.length ? out : defaultLanes();
}

function parseCamera(value: unknown): CameraSettings {
  const c = isObject(value) ? value : {};
  const d = defaultCamera();
  return {
    deviceId: typeof c['deviceId'] === 'string' ? c['deviceId'] : '',
    width: clampNumber(c['width'], d.width, 320, 7680),
    height: clampNumber(c['height'], d.height, 240, 4320),
    frameRate: clampNumber(c['frameRate'], d.frameRate, 5, 240),
  };
}

// Never fails: anything unreadable takes its default. The older whole
// configuration named the last track `trackName`.
export function parseDeviceConfig(value: unknown): DeviceConfig {
  const v = isObject(value) ? value : {};
  const last = typeof v['lastTrack'] === 'string' ? v['lastTrack'] : typeof v['trackName'] === 'string' ? v['trackName'] : '';
  return {
    version: DEVICE_CONFIG_VERSION,
    lanes: parseLanes(v['lanes']),
    laneCount: v['laneCount'] === 1 ? 1 : 4,
    camera: parseCamera(v['camera']),
    recordDir: typeof v['recordDir'] === 'string' ? v['recordDir'].trim() : '',
    diagLog: typeof v['diagLog'] === 'boolean' ? v['diagLog'] : null,
    lastTrack: last.trim(),
  };
}

export function defaultAppConfig(): AppConfig {
  return {
    version: DEVICE_CONFIG_VERSION,
    gates: defaultGates(),
    lanes: defaultLanes(),
    laneCount: 4,
    aspect: '16:9',
    gateOrder: 'strict',
    timingGatePriority: false,
    dualAspect: false,
    learnGapSeconds: 0.3,
    sim: defaultTrackSim(),
    trackName: '',
    profiles: [],
    camera: defaultCamera(),
    recordDir: '',
    diagLog: null,
  };
}

export function appConfigFromDevice(device: DeviceConfig): AppConfig {
  return {
    ...defaultAppConfig(),
    lanes: device.lanes.map((l) => ({ ...l })),
    laneCount: device.laneCount,
    camera: { ...device.camera },
    recordDir: device.recordDir,
    diagLog: device.diagLog,
    trackName: device.lastTrack,
  };
}

// The saved set-ups of the older configuration are never written back.
export function deviceConfigOf(app: AppConfig): DeviceConfig {
  return {
    version: DEVICE_CONFIG_VERSION,
    lanes: app.lanes.map((l) => ({ ...l })),
    laneCount: app.laneCount,
    camera: { ...app.camera },
    recordDir: app.recordDir,
    diagLog: app.diagLog,
    lastTrack: app.trackName.trim(),
  };
}

// Lists and parameters are copied; the signatures themselves are shared, as
// nothing changes a signature in place and their scoring caches stay warm.
export function snapshotTrack(app: AppConfig, roi: Roi | null): TrackSnapshot {
  return {
    name: app.trackName.trim(),
    gates: app.gates.map((g) => {
      const copy: Gate = {
        ...g,
        signatures: { before: g.signatures.before.slice(), cross: g.signatures.cross.slice(), after: g.signatures.after.slice() },
        sim: { ...g.sim },
      };
      return copy;
    }),
    sim: { ...app.sim },
    aspect: app.aspect,
    dualAspect: app.dualAspect,
    gateOrder: app.gateOrder,
    timingGatePriority: app.timingGatePriority,
    learnGapSeconds: normalizeSampleGap(app.learnGapSeconds),
    roi: roi ? { ...roi } : null,
  };
}
