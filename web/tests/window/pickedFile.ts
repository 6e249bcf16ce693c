// The open dialog's answer in the window test: the file named in the page
// address, as if the user had picked it. What the desktop then does with the
// path (preparing the video, registering it for the media element) is its own.
export * from '../../src/bridge/files.ts';

export async function pickVideoFile(): Promise<string | null> {
  return new URLSearchParams(location.search).get('video');
}
