/*
 * Matches a probed stream's picture format against a short table and fills a plan from the row
 * found and the stream's colour tags. A format outside the table leaves the plan's defaults, so
 * its frames count as RGBA at four bytes a pixel.
 */
#include "host/raw_picture.h"

#include <string_view>

namespace qx::host {

namespace {

struct Format {
  std::string_view name;
  YuvLayout layout;
  bool full;
};

constexpr Format kFormats[] = {
    {"yuv420p", YuvLayout::i420, false},  {"yuvj420p", YuvLayout::i420, true},
    {"yuv422p", YuvLayout::i422, false},  {"yuvj422p", YuvLayout::i422, true},
    {"yuv444p", YuvLayout::i444, false},  {"yuvj444p", YuvLayout::i444, true},
    {"nv12", YuvLayout::nv12, false},
};

}  // namespace

size_t RawPicture::frame_bytes(uint32_t width, uint32_t height) const {
  return layout ? packed_picture_bytes(*layout, width, height) : size_t(width) * height * 4;
}

RawPicture raw_picture(const VideoInfo& info) {
  RawPicture plan;
  for (const Format& f : kFormats) {
    if (info.pix_fmt != f.name) continue;
    plan.pix_fmt = info.pix_fmt;
    plan.layout = f.layout;
    // A "yuvj" row is full range whatever the tag says.
    plan.range = f.full || info.color_range == "pc" ? YuvRange::full : YuvRange::limited;
    if (info.color_space == "bt709") {
      plan.matrix = YuvMatrix::bt709;
    } else if (info.color_space == "bt2020nc" || info.color_space == "bt2020c") {
      plan.matrix = YuvMatrix::bt2020;
    }
    break;
  }
  return plan;
}

}  // namespace qx::host
