// What ffmpeg hands over for each frame of a decode. Where the core converts
// the decoder's own format, the planes come over untouched and core/yuv_rgba
// turns them into RGBA with the stream's colour tags, so a frame's bytes do
// not depend on the processor (and the pipe carries 1.5 bytes a pixel instead
// of 4 for 4:2:0). Any other format (10-bit, gray, RGB sources) is converted
// by ffmpeg's scaler on its exact path instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/yuv_rgba.h"
#include "host/probe.h"

namespace qx::host {

struct RawPicture {
  std::string pix_fmt = "rgba";     // ffmpeg's "-pix_fmt"
  std::optional<YuvLayout> layout;  // none: the frames are RGBA already
  YuvMatrix matrix = YuvMatrix::bt601;
  YuvRange range = YuvRange::limited;

  // Bytes of one frame on the pipe.
  size_t frame_bytes(uint32_t width, uint32_t height) const;
};

// The plan for a probed stream. The matrix follows the stream's tag (BT.709,
// BT.2020, anything else or none as BT.601, which is what ffmpeg does with
// untagged video); the range is full for the "yuvj" formats and streams
// tagged "pc".
RawPicture raw_picture(const VideoInfo& info);

}  // namespace qx::host
