// The four tab pages of the side panel over the track keeper's pools, each
// rebuilt on refresh unless the user is typing in it.
import { DEFAULT_SAMPLE_GAP, dominantSampleGap, trackSampleGap } from '../common/pool.ts';
import type { OfflineTests } from '../controller/sampleVideoJudging.ts';
import { trainGateDiscriminator } from '../tracks/samplePools.ts';
import type { TrackKeeper } from '../tracks/trackKeeper.ts';
import { byId } from '../ui/dom.ts';
import type { UiContext } from '../ui/uiContext.ts';
import { renderEventPage } from './eventPage.ts';
import { renderGatePage, type GatePageSources } from './gatePage.ts';
import { renderLanePage } from './lanePage.ts';
import { renderWhenIdle } from './panelKit.ts';
import { NO_BLOCKS, renderSamplePage, type SampleBlocks } from './samplePage.ts';
import { samplingBlocks, type SamplingSources } from './samplingBlock.ts';

export function keeperSources(keeper: TrackKeeper, hasUnsavedChanges: () => boolean, tests?: OfflineTests): GatePageSources {
  const poolOf = (id: string) => keeper.pools.get(id) ?? [];
  return {
    sampleCount: (id) => poolOf(id).length,
    gateSampleGap: (id) => (poolOf(id).length ? (dominantSampleGap(poolOf(id)) ?? DEFAULT_SAMPLE_GAP) : null),
    trackSampleGap: () => trackSampleGap(Object.fromEntries(keeper.pools)).gap,
    moveGate: (id, offset) => keeper.moveGate(id, offset),
    duplicateGate: (id) => keeper.duplicateGate(id),
    hasUnsavedChanges,
    trackTestRunning: () => tests?.trackTestRunning ?? false,
  };
}

// Without the sample capture and the offline tests only training is offered.
export function keeperBlocks(keeper: TrackKeeper, live?: Omit<SamplingSources, 'keeper'>): SampleBlocks {
  if (live) return samplingBlocks({ keeper, ...live });
  return { ...NO_BLOCKS, trainDiscriminator: (id) => trainGateDiscriminator(keeper, id) };
}

export function renderSidePanel(ctx: UiContext, sources: GatePageSources, blocks: SampleBlocks): void {
  const gatePage = byId('gatePage');
  const samplePage = byId('samplePage');
  const lanePage = byId('lanePage');
  const eventPage = byId('eventPage');
  renderWhenIdle(gatePage, () => renderGatePage(gatePage, ctx, sources));
  renderWhenIdle(samplePage, () => renderSamplePage(samplePage, ctx, sources, blocks));
  renderWhenIdle(lanePage, () => renderLanePage(lanePage, ctx));
  renderWhenIdle(eventPage, () => renderEventPage(eventPage, ctx));
}
