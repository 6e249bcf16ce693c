// How a picture's Y, U and V samples become RGB: the matrix and the range,
// read as the command-line tool reads them from a file's stream tags
// (BT.709 and BT.2020 as tagged, anything else or nothing as BT.601; full
// range only when tagged so), so the page and the tool give the same pixels.
export type ColourMatrix = 'bt601' | 'bt709' | 'bt2020';

export interface ColourTags {
  matrix: ColourMatrix;
  fullRange: boolean;
}

export const UNTAGGED: ColourTags = { matrix: 'bt601', fullRange: false };

// The tags of a `VideoColorSpaceInit` (a container's, or a frame's own).
export function colourTagsOf(space: { matrix?: string | null; fullRange?: boolean | null } | null | undefined): ColourTags {
  const m = space?.matrix;
  const matrix: ColourMatrix = m === 'bt709' ? 'bt709' : m === 'bt2020-ncl' || m === 'bt2020-cl' ? 'bt2020' : 'bt601';
  return { matrix, fullRange: space?.fullRange === true };
}

export const colourTagsText = (t: ColourTags): string => `${t.matrix}${t.fullRange ? ' full' : ''}`;
