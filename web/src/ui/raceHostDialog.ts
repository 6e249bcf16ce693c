// The race-host dialog (the judge's name, lane capacity and timing ability,
// the scan for hosts, connect, disconnect and the local timing reset) and the
// link's indicators in the top bar and the status bar.
import type { DiscoveredHost } from '../bridge/network.ts';
import { errorText } from '../bridge/desktop.ts';
import { DEFAULT_JUDGE_NAME, JUDGE_NAME_MAX } from '../race/judgeSettings.ts';
import type { JudgeSettings } from '../race/judgeSettings.ts';
import type { HostLinkSnapshot, HostTarget } from '../race/raceHostClient.ts';
import {
  BROWSER_SCAN, NO_HOSTS, SCANNING, hostRowAddress, hostStatusLines, hostsFound, judgeButtonView, judgeEventView,
  judgeStateView, scanFailed,
} from '../race/hostTexts.ts';
import { byId, el, requireElement } from './dom.ts';
import type { RaceHostWiring } from '../race/raceHostWiring.ts';

export const SCAN_TIMEOUT_MS = 1500;
const LOOKS = ['is-connected', 'is-wait', 'is-error'];

export interface HostDialogDeps {
  wiring: RaceHostWiring;
  inDesktop: boolean;
  discover: (timeoutMs: number) => Promise<DiscoveredHost[]>;
  settings: { read(): JudgeSettings; write(settings: JudgeSettings): void };
}

export function renderHostIndicators(s: HostLinkSnapshot | null): void {
  const button = judgeButtonView(s);
  const btn = byId('judgeBtn');
  btn.classList.toggle('on', button.on);
  btn.textContent = button.text;
  btn.title = button.title;
  const badge = judgeStateView(s);
  const state = byId('judgeState');
  state.textContent = badge.text;
  state.title = badge.title;
  state.classList.remove(...LOOKS);
  if (badge.look) state.classList.add(`is-${badge.look}`);
  const event = judgeEventView(s);
  const line = byId('judgeEvent');
  line.textContent = event.text;
  line.hidden = event.text === '';
  line.classList.toggle('is-official', event.official);
}

export class RaceHostDialog {
  private readonly root: HTMLElement;
  private readonly name: HTMLInputElement;
  private readonly cap: HTMLSelectElement;
  private readonly timing: HTMLInputElement;
  private readonly scanText: HTMLElement;
  private readonly hostList: HTMLElement;
  private readonly status: HTMLElement;
  private scanRun = 0;

  constructor(private readonly deps: HostDialogDeps) {
    this.root = byId('judgeModal');
    const body = requireElement('.dialog-body', this.root);
    this.name = el('input', 'judge-name');
    this.name.type = 'text';
    this.name.maxLength = JUDGE_NAME_MAX;
    this.name.placeholder = DEFAULT_JUDGE_NAME;
    this.cap = el('select', 'judge-cap');
    for (let n = 1; n <= 4; n++) {
      const option = el('option', undefined, `${n} 道`);
      option.value = String(n);
      this.cap.append(option);
    }
    this.timing = el('input', 'judge-timing');
    this.timing.type = 'checkbox';
    const field = (label: string, input: HTMLElement): HTMLElement => {
      const row = el('label', 'dialog-field');
      row.append(el('span', undefined, label), input);
      return row;
    };
    const scanRow = el('div', 'dialog-field');
    const scanBtn = el('button', 'btn judge-scan', '扫描主机');
    scanBtn.type = 'button';
    this.scanText = el('span', 'dialog-hint judge-scan-text');
    scanRow.append(scanBtn, this.scanText);
    this.hostList = el('div', 'judge-hosts');
    this.status = el('div', 'dialog-hint judge-status');
    body.replaceChildren(
      field('判定器名称', this.name), field('接入道数', this.cap), field('可独立计时', this.timing),
      scanRow, this.hostList, this.status,
    );
    const actions = requireElement('.dialog-actions', this.root);
    const action = (name: string, text: string, run: () => void, primary = false): HTMLButtonElement => {
      const b = el('button', `${primary ? 'btn primary' : 'btn'} ${name}`, text);
      b.type = 'button';
      b.addEventListener('click', run);
      return b;
    };
    actions.replaceChildren(
      action('judge-disconnect', '断开', () => {
        deps.wiring.disconnect();
        this.renderStatus();
      }),
      action('judge-reset-timing', '复位本机计时', () => deps.wiring.resetLocalTiming()),
      action('judge-done', '完成', () => this.close(), true),
    );
    this.wire(scanBtn);
  }

  private wire(scanBtn: HTMLElement): void {
    for (const input of [this.name, this.cap, this.timing]) input.addEventListener('change', () => this.saveForm());
    scanBtn.addEventListener('click', () => void this.scan());
    requireElement('.dialog-close', this.root).addEventListener('click', () => this.close());
    this.root.addEventListener('click', (event) => {
      if (event.target === this.root) this.close();
    });
    byId('judgeBtn').addEventListener('click', () => this.open());
    byId('judgeState').addEventListener('click', () => this.open());
  }

  open(): void {
    const s = this.deps.settings.read();
    this.name.value = s.name;
    this.cap.value = String(s.cap);
    this.timing.checked = s.timingCapable;
    this.root.hidden = false;
    this.renderStatus();
    void this.scan();
  }

  close(): void {
    this.root.hidden = true;
  }

  get isOpen(): boolean {
    return !this.root.hidden;
  }

  saveForm(): JudgeSettings {
    const stored = this.deps.settings.read();
    const cap = Number(this.cap.value);
    const settings: JudgeSettings = {
      name: this.name.value.trim() || DEFAULT_JUDGE_NAME,
      cap: Number.isFinite(cap) && cap > 0 ? Math.min(4, Math.max(1, Math.round(cap))) : 4,
      timingCapable: this.timing.checked,
      clientKey: stored.clientKey,
      localLapCount: this.deps.wiring.laneTiming.localLaps,
    };
    this.deps.settings.write(settings);
    return settings;
  }

  async scan(): Promise<void> {
    const run = ++this.scanRun;
    this.hostList.replaceChildren();
    if (!this.deps.inDesktop) {
      this.scanText.textContent = BROWSER_SCAN;
      return;
    }
    this.scanText.textContent = SCANNING;
    let hosts: DiscoveredHost[];
    try {
      hosts = await this.deps.discover(SCAN_TIMEOUT_MS);
    } catch (error) {
      if (run === this.scanRun) this.scanText.textContent = scanFailed(errorText(error));
      return;
    }
    if (run !== this.scanRun) return;
    if (hosts.length === 0) {
      this.scanText.textContent = NO_HOSTS;
      return;
    }
    this.scanText.textContent = hostsFound(hosts.length);
    for (const h of hosts) {
      const row = el('div', 'judge-host');
      const connect = el('button', 'btn', '连接');
      connect.type = 'button';
      connect.addEventListener('click', () => this.connect({ address: h.address, port: h.port, name: h.name, race: h.race }));
      row.append(el('span', 'judge-host-name', h.name), el('span', 'judge-host-address', hostRowAddress(h)), connect);
      this.hostList.append(row);
    }
  }

  connect(target: HostTarget): void {
    const settings = this.saveForm();
    this.close();
    this.deps.wiring.connectToHost(target, settings);
  }

  renderStatus(s: HostLinkSnapshot = this.deps.wiring.hostSnapshot()): void {
    const lines = hostStatusLines(s, this.deps.wiring.mappingText());
    this.status.replaceChildren(...lines.map((line) => el('div', undefined, line)));
  }

  // Every change of the link.
  onHostChange(s: HostLinkSnapshot): void {
    renderHostIndicators(s);
    this.renderStatus(s);
  }
}
