// What the program and its web-process extension agree on for local videos
// played by the page's media element: the scheme, the URL form, and the two
// ways a registration reaches the web process (the table handed to a new web
// process at its start, and one message per file registered later).
//
// URL: "quorvex-media://localhost/" followed by the file's id, 32 lower-case
// hexadecimal digits. The id is all the page ever sees; the path behind it
// travels only from the program to the extension.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::desktop::media {

inline constexpr std::string_view kScheme = "quorvex-media";
inline constexpr std::string_view kUrlPrefix = "quorvex-media://localhost/";
inline constexpr size_t kIdLength = 32;

// The message announcing one file: parameters "(ss)" = (id, path).
inline constexpr const char* kRegisterMessage = "media.register";
// The extension's start-up data: "a{ss}" = every id with its path.
inline constexpr const char* kTableType = "a{ss}";

// The id of a media URL, or empty when the URL is not one.
inline std::string_view id_of_url(std::string_view url) {
  if (url.substr(0, kUrlPrefix.size()) != kUrlPrefix) return {};
  std::string_view id = url.substr(kUrlPrefix.size());
  if (id.size() != kIdLength) return {};
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return id;
}

}  // namespace qx::desktop::media
