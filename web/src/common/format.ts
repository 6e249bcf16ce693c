// Text formatters of times, percentages and file stamps, and two small rules
// the panels share. Pure: dates and times come in as arguments.

const pad2 = (n: number): string => String(n).padStart(2, '0');

const nonNegative = (v: number): number => (Number.isFinite(v) && v > 0 ? v : 0);

// m:ss of whole seconds, rounded down.
export function formatMinSec(seconds: number): string {
  const whole = Math.floor(nonNegative(seconds));
  return `${Math.floor(whole / 60)}:${pad2(whole % 60)}`;
}

// m:ss.ss, rounded to hundredths.
export function formatMinSecHundredths(seconds: number): string {
  const hundredths = Math.round(nonNegative(seconds) * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = (hundredths - minutes * 6000) / 100;
  return `${minutes}:${rest.toFixed(2).padStart(5, '0')}`;
}

export function formatPercent(fraction: number, decimals = 0): string {
  return `${(fraction * 100).toFixed(decimals)}%`;
}

// −1 stands for "no score" (a missing template list).
export function formatScorePercent(score: number): string {
  if (!Number.isFinite(score) || Math.abs(score + 1) <= 1e-9) return '—';
  return `${Math.round(score * 100)}%`;
}

export function clampIndex(index: number, count: number): number {
  if (!(count > 0)) return 0;
  const i = Math.floor(index);
  if (!(i > 0)) return 0;
  return i > count - 1 ? Math.floor(count - 1) : i;
}

// Only the first gate may be both start and finish.
export function firstGateKindRule<K extends string>(position: number, kind: K): K | 'middle' {
  return kind === 'both' && position > 1 ? 'middle' : kind;
}

// yyyymmdd-HHMMSS in local time (another separator on request).
export function fileStamp(date: Date, separator = '-'): string {
  return (
    `${date.getFullYear()}${pad2(date.getMonth() + 1)}${pad2(date.getDate())}${separator}` +
    `${pad2(date.getHours())}${pad2(date.getMinutes())}${pad2(date.getSeconds())}`
  );
}

export function formatSavedAt(ms: number | null | undefined): string {
  if (!ms || !Number.isFinite(ms)) return '时间未知';
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export const SAMPLE_GAP_HELP = [
  '穿门前后的「不采区」：紧贴穿门的帧看起来和穿门帧几乎一样，收进模板会把领先量吃光，所以这段留空。',
  '',
  '选档规律（穿门瞬间机身到门框的距离记作 d，速度记作 v，t 秒前的距离是 d + v·t，门框在画面里的大小与距离成反比）：',
  '· 飞得越快（v 变大）→ 同样一段距离走得更快，t 秒前的画面早就不像穿门 → 档位调小；',
  '· 门越大（d 变大）→ 要退更久门框才明显变小 → 档位调大；',
  '· 镜头视角越广，门框占满画面时离得越近（d 变小）→ 也往小调。',
  '',
  '另一头顶着：出门窗口的末端在「档位 + 进门前 / 出门时长」（默认 0.9 秒，见下方通用参数），飞得快、场地门距近时，档位太大就会采到上一个门。',
  '',
  '拿不准就采一套看自检：穿门↔进门前 ≥ 0.6（侧翼还像穿门）加一档；真穿门的领先量仍不够、或侧翼已经拍到上一个门，减一档。',
  '实测参考：室内6门门 2 飞得快、门也小，0.3 加到 0.5 反而更差（进门前组内一致性 0.70 → 0.67），说明它该往小调。',
  '',
  '档位只影响之后「新建样本」怎么抽帧，已采好的套不会变；三个窗口时长（穿门 / 进门前 / 出门）在下方「通用参数」里按赛道调。',
].join('\n');
