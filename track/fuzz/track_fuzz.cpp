// libFuzzer entry for the track reader: any bytes must give a track or one of
// the reader's messages, never a crash, and whatever is read must write and
// read back to the same document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base.h"
#include "track/track_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto track = qx::parse_track_text(text);
  if (!track) return 0;
  std::string once = qx::json::write_pretty(qx::track_to_json(track.value()));
  auto again = qx::parse_track_text(once);
  if (!again) QX_FATAL("a written track does not read back: " + again.error());
  std::string twice = qx::json::write_pretty(qx::track_to_json(again.value()));
  if (once != twice) QX_FATAL("a written track changes when read and written again");
  return 0;
}
