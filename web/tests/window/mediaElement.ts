// Evaluated before the page: remembers the media element the page makes for
// itself, so the window test can follow the playback position and seek like
// a user dragging to the end (the page has no position display for a race
// video).
const created: HTMLVideoElement[] = [];
const make = document.createElement.bind(document);
document.createElement = ((name: string, options?: ElementCreationOptions) => {
  const node = make(name, options);
  if (node instanceof HTMLVideoElement) created.push(node);
  return node;
}) as typeof document.createElement;

export function pageVideo(): HTMLVideoElement | undefined {
  return created[0];
}
