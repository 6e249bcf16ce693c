// Loaded beside the page by the track dialog tests: the track dialogs wired
// to a keeper over the page's real browser-mode track store.
import { defaultAppConfig } from '../../src/common/deviceConfig.ts';
import { newGate } from '../../src/common/track.ts';
import { normalizeSignature } from '../../src/common/signature.ts';
import { TrackKeeper } from '../../src/tracks/trackKeeper.ts';
import { memoryTrackOwner } from '../unit/support/trackOwner.ts';
import { wireTrackDialogs } from '../../src/ui/trackDialogs.ts';

const config = defaultAppConfig();
const gate = newGate('g1', '起点', 'start', true);
gate.signatures.cross = [normalizeSignature(4, 3, [0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0])];
config.gates = [gate];
const host = memoryTrackOwner(config);
const notices: Array<[string, string]> = [];
const keeper = new TrackKeeper(host);
const dialogs = wireTrackDialogs({
  keeper,
  dataDir: () => '',
  inDesktop: false,
  isRacing: () => false,
  hasUnsavedChanges: () => false,
  confirmDiscard: (_text, action) => void action(),
  notify: (text, level = 'info') => notices.push([text, level]),
  refresh: () => {},
  clearSamplingGate: () => {},
  openNewTrackPrompt: () => {},
});

(window as unknown as { __qxTracks: unknown }).__qxTracks = { keeper, dialogs, notices, config };
