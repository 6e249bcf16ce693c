// Cross marks as qx-cli reports them: where a mark's video is found (the
// desktop program's prepared copy first, else the original path), the text
// naming that source, and a mark's JSON object. Shared by `marks` and `show`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "track/track_file.h"

namespace qx {

struct MarkVideo {
  std::filesystem::path path;
  bool cached = false;  // path is the cache file "{cacheId}.mp4"
};

// The first cache folder's "{cacheId}.mp4" when the mark has an id and the
// file exists, else a non-empty videoPath, else nothing.
std::optional<MarkVideo> resolve_mark_video(const CrossMark& mark,
                                            const std::vector<std::filesystem::path>& cache_dirs);
std::string sample_source_text(const CrossMark& mark, bool cached);
// One object per mark, in list order.
json::Value marks_json(const std::vector<CrossMark>& marks, const std::vector<std::filesystem::path>& cache_dirs);

// The marks stored under a gate id (empty when there are none).
const std::vector<CrossMark>& gate_marks(const Track& track, const std::string& gate_id);

}  // namespace qx
