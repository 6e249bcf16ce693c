// Decoded pictures (8-bit Y, U and V samples) to RGBA: the one conversion that
// every judged frame goes through, whether ffmpeg decoded it for qx-cli and the
// desktop or the browser's decoder for the page. Integer arithmetic only, so
// the same planes give the same bytes on every processor and in the module.
//
// Each chroma sample covers its whole block of luma samples (no interpolation
// between chroma samples), as ffmpeg's own conversion of 4:2:0 does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// The colour matrix a picture is tagged with; untagged pictures count as BT.601.
enum class YuvMatrix : uint8_t { bt601, bt709, bt2020 };
// Limited ("tv", 16..235 luma) or full ("pc", 0..255) sample range.
enum class YuvRange : uint8_t { limited, full };

// How the samples lie in memory: three planes with chroma halved both ways
// (I420), halved across (4:2:2) or not at all (4:4:4); or a luma plane and one
// plane of U, V pairs with chroma halved both ways (NV12).
enum class YuvLayout : uint8_t { i420, i422, i444, nv12 };

struct YuvPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  YuvLayout layout = YuvLayout::i420;
  const uint8_t* y = nullptr;
  size_t y_stride = 0;
  const uint8_t* u = nullptr;  // NV12: the interleaved U, V plane
  size_t u_stride = 0;
  const uint8_t* v = nullptr;  // NV12: unused
  size_t v_stride = 0;
  YuvMatrix matrix = YuvMatrix::bt601;
  YuvRange range = YuvRange::limited;
};

// Chroma plane size of a layout for a picture of width × height (odd sizes
// round up, as decoders store them).
uint32_t chroma_width(YuvLayout layout, uint32_t width);
uint32_t chroma_height(YuvLayout layout, uint32_t height);

// Bytes of a tightly packed picture (planes back to back, rows without
// padding): what ffmpeg's raw video output carries per frame.
size_t packed_picture_bytes(YuvLayout layout, uint32_t width, uint32_t height);
// The planes of such a packed picture at `data`.
YuvPicture packed_picture(YuvLayout layout, uint32_t width, uint32_t height, const uint8_t* data);

// Rows [first, first + count) of a picture as a picture of their own (first
// even where chroma rows are halved), to convert a picture in bands.
YuvPicture picture_rows(const YuvPicture& picture, uint32_t first, uint32_t count);

// Writes width × height × 4 bytes (R, G, B, 255; rows top to bottom) at `rgba`.
void yuv_to_rgba(const YuvPicture& picture, uint8_t* rgba);

}  // namespace qx
