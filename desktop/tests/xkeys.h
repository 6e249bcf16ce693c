// Key presses as a user makes them, through the XTest extension: Xlib's
// macros stay out of the files that include this.
#pragma once

#include <string>

namespace qx::desktop::test {

// Focuses the window on that display and presses and releases Return.
void press_return(const std::string& display, unsigned long window);

}  // namespace qx::desktop::test
