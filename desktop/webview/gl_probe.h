// The GL renderer string of the display the program runs on.
#pragma once

#include <optional>
#include <string>

namespace qx::desktop {

// Made through EGL with a 1×1 off-screen context that is gone again on return;
// nullopt when EGL or a GLES context is not to be had.
std::optional<std::string> gl_renderer_name();

}  // namespace qx::desktop
