// The save every track-changing command ends with (sample, set, unsample,
// retag): the track module's safe save and the lines that report it.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"
#include "track/track_file.h"

namespace qx {

// "--dry-run" and "--backup" as given.
SaveOptions save_options(const OptionMap& opts);

// Saves the track to `path`. A dry run prints an empty line and
// `dry_run_line`; a save prints the backup's path when one was made, then
// "已写回：{path}（{size}）" after an empty line.
CliResult save_and_report(const Track& track, const std::string& path, const SaveOptions& save,
                          std::string_view dry_run_line);

}  // namespace qx
