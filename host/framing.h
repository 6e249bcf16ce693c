// Which part of a lane picture is judged: the active picture inside a black
// DVR border, cut to the track's aspect (16:9, or 4:3 for the word "4:3"), and
// the split of a frame into one lane or the four quarters of a quad picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/signature.h"
#include "host/decode.h"

namespace qx::host {

// One lane's rectangle in whole pixels of the decoded frame.
struct LaneViewport {
  uint32_t lane = 1;  // 1 top left, 2 top right, 3 bottom left, 4 bottom right
  double x = 0, y = 0, w = 0, h = 0;
  Rect rect() const { return Rect{x, y, w, h}; }
};

// 4/3 for exactly "4:3", 16/9 for every other word.
double aspect_ratio(std::string_view aspect);
// The picture inside the black border as fractions of the frame, or the whole
// frame {0, 0, 1, 1} when there is no clear picture covering half of it.
Roi active_picture_box(const RgbaFrame& frame);
// The largest rectangle of the aspect centred in `box`.
Roi fit_aspect_roi(double width, double height, const Roi& box, std::string_view aspect);
Roi center_crop_roi(double width, double height, std::string_view aspect);
// The framing of one decoded frame at `time`, or nothing when none decodes.
std::optional<Roi> frame_viewport(const std::filesystem::path& video, const VideoInfo& info, double time,
                                  std::string_view aspect, const HostEnv& env = HostEnv::process());
std::vector<LaneViewport> lane_layout(double width, double height, bool single);

}  // namespace qx::host
