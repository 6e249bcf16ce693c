// UTF-16 text of the Windows API and the UTF-8 text of everything above the OS
// layer, and Windows error codes as SysError. Included by the Windows forms
// only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/sys_result.h"

namespace qx::platform {

// Unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
// Invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view utf8);

// A Windows error code with the system's text for it.
SysError win_error(DWORD code);
inline SysError last_error() { return win_error(::GetLastError()); }

}  // namespace qx::platform
