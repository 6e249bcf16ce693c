// Loaded beside the page by the race-link browser test: the link client, the
// timing bridge and the lane timing overlay, reachable from the test.
import { RaceHostClient } from '../../src/race/raceHostClient.ts';
import { LaneTimingBridge, laneTimingView } from '../../src/common/laneTiming.ts';
import { LaneTimingOverlay } from '../../src/ui/laneTimingOverlay.ts';

(window as unknown as { __qxRace: unknown }).__qxRace = { RaceHostClient, LaneTimingBridge, laneTimingView, LaneTimingOverlay };
