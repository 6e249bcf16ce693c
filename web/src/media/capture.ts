// Capture devices (an HDMI capture card is seen as a camera): listing them and
// opening a stream, stepping down through common formats when a card refuses
// the configured one.
import type { CameraSettings } from '../common/deviceConfig.ts';

export interface CaptureDevice {
  deviceId: string;
  label: string;
}

export const RETRYABLE_CAPTURE_ERRORS: readonly string[] = ['TimeoutError', 'OverconstrainedError', 'AbortError'];

export const NO_MEDIA_DEVICES = '当前环境无法访问摄像头：请用桌面版程序，或用 localhost / https 打开页面';
export const enumerateFailedMessage = (name: string): string =>
  `读取设备列表失败（${name}）：检查系统「隐私和安全性 → 相机」是否允许桌面应用访问`;
export const NO_VIDEO_INPUT =
  '未找到视频输入设备：确认采集卡已插好，并关掉占用摄像头的程序（会议软件 / OBS / 相机）后点「刷新」';
export const unnamedDeviceLabel = (n: number): string => `视频设备 ${n}`;

const CAPTURE_TEXTS: Record<string, string> = {
  NotAllowedError: '采集设备权限被拒绝：请在系统隐私设置中允许应用访问摄像头（采集卡按摄像头处理）',
  NotFoundError: '找不到指定的采集设备：请确认 HDMI 采集卡已插入，或换一个设备后重试',
  NotReadableError: '采集设备被其它程序占用：请关闭 OBS / 相机 / 会议软件后重试',
  TimeoutError: '采集卡没有出图（起流超时）：确认 HDMI 信号已接上、设备没被其它程序占用，或换到 USB3 接口后重试',
  AbortError: '采集卡没有出图（起流超时）：确认 HDMI 信号已接上、设备没被其它程序占用，或换到 USB3 接口后重试',
  OverconstrainedError: '采集卡不支持这组分辨率 / 帧率：换一组参数（如 1920×1080@30）后重试',
};

const errorName = (e: unknown): string =>
  e !== null && typeof e === 'object' && typeof (e as { name?: unknown }).name === 'string' ? (e as { name: string }).name : '';
const errorMessage = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export function captureError(error: unknown): Error {
  return new Error(CAPTURE_TEXTS[errorName(error)] ?? `打开采集设备失败：${errorMessage(error)}`);
}

// What the ladder needs of the platform; navigator.mediaDevices in the page.
export interface MediaDevicesLike {
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
}

const pageMediaDevices = (): MediaDevicesLike | undefined =>
  typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;

export async function listCaptureDevices(devices = pageMediaDevices()): Promise<CaptureDevice[]> {
  if (!devices || typeof devices.enumerateDevices !== 'function') throw new Error(NO_MEDIA_DEVICES);
  const enumerate = async (): Promise<MediaDeviceInfo[]> => {
    try {
      return (await devices.enumerateDevices()).filter((d) => d.kind === 'videoinput');
    } catch (e) {
      throw new Error(enumerateFailedMessage(errorName(e) || errorMessage(e)));
    }
  };
  let inputs = await enumerate();
  // Labels and ids stay hidden until the page has been granted a stream once.
  if (inputs.length === 0 || inputs.some((d) => !d.label && !d.deviceId)) {
    try {
      const probe = await devices.getUserMedia({ video: true, audio: false });
      for (const track of probe.getTracks()) track.stop();
    } catch (e) {
      console.warn('[采集] 申请摄像头权限失败：', e);
    }
    inputs = await enumerate();
  }
  const listed = inputs.filter((d) => d.deviceId);
  if (listed.length === 0) throw new Error(NO_VIDEO_INPUT);
  return listed.map((d, i) => ({ deviceId: d.deviceId, label: d.label || unnamedDeviceLabel(i + 1) }));
}

interface Rung {
  label: string;
  width: number;
  height: number;
  frameRate: number;
}

export function captureRungs(camera: CameraSettings): Rung[] {
  const all: Rung[] = [
    { label: '配置参数', width: camera.width, height: camera.height, frameRate: camera.frameRate },
    { label: '1920×1080@30', width: 1920, height: 1080, frameRate: 30 },
    { label: '1280×720@30', width: 1280, height: 720, frameRate: 30 },
  ];
  return all.filter((r, i) =>
    !all.slice(0, i).some((e) => e.width === r.width && e.height === r.height && e.frameRate === r.frameRate));
}

export async function openCaptureStream(camera: CameraSettings, devices = pageMediaDevices()): Promise<MediaStream> {
  if (!devices || typeof devices.getUserMedia !== 'function') throw captureError(new Error(NO_MEDIA_DEVICES));
  let last: unknown = new Error(NO_VIDEO_INPUT);
  for (const rung of captureRungs(camera)) {
    const video: MediaTrackConstraints = {
      width: { ideal: rung.width },
      height: { ideal: rung.height },
      frameRate: { ideal: rung.frameRate },
    };
    if (camera.deviceId) video.deviceId = { exact: camera.deviceId };
    try {
      return await devices.getUserMedia({ video, audio: false });
    } catch (e) {
      const name = errorName(e);
      if (!RETRYABLE_CAPTURE_ERRORS.includes(name)) throw captureError(e);
      console.warn(`[采集] 按「${rung.label}」起流失败（${name}），继续降档重试`);
      last = e;
    }
  }
  throw captureError(last);
}
