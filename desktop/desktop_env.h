// The desktop commands read their surroundings through the video host's
// HostEnv (one type for both programs); the desktop's own adds where
// developer lines go.
#pragma once

#include "host/host_env.h"

namespace qx::desktop {

using DesktopEnv = host::HostEnv;

// This program's own surroundings, developer lines on the error stream.
DesktopEnv process_env();

}  // namespace qx::desktop
