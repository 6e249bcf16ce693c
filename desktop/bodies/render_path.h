// Which path the web engine draws the page by. Its GPU path on a software GL
// renderer (llvmpipe under a virtual display, a machine without a usable GPU)
// drops bursts of frames and has crashed the web process mid-race; drawing on
// the CPU there keeps every frame. A hardware renderer keeps the GPU path.
// The environment variable "QUORVEX_RENDERING" or the device configuration's
// "rendering" ("cpu", "gpu" or "auto") can force either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop_env.h"

namespace qx::desktop {

enum class RenderChoice { automatic, gpu, cpu };

struct RenderSetting {
  RenderChoice choice = RenderChoice::automatic;
  std::string from;  // where a forced choice came from; empty for automatic
};

// "cpu", "gpu", "auto" (any case, surrounding blanks ignored); nullopt otherwise.
std::optional<RenderChoice> parse_render_choice(std::string_view text);

// The environment variable first, then the device configuration of the data
// folder; an unreadable or unknown value leaves the choice automatic.
RenderSetting render_setting(const DesktopEnv& env);

// Mesa's and Chromium's software rasterisers by their renderer strings.
bool is_software_renderer(std::string_view gl_renderer);

struct RenderDecision {
  bool cpu = false;
  std::string line;  // the one line the program logs about it
};

// `gl_renderer`: the GL renderer string of the display, nullopt when no GL
// context could be made (then there is no GPU path worth having).
RenderDecision decide_render_path(const RenderSetting& setting, const std::optional<std::string>& gl_renderer);

}  // namespace qx::desktop
