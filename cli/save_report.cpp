/*
 * Maps two command flags to save settings and runs the closing save, whose result the calling
 * command returns as its own.
 */
#include "cli/save_report.h"

#include <iostream>

#include "cli/report.h"

namespace qx {

SaveOptions save_options(const OptionMap& opts) {
  SaveOptions save;
  save.dry_run = has_flag(opts, "dry-run");
  save.backup = has_flag(opts, "backup");
  return save;
}

CliResult save_and_report(const Track& track, const std::string& path, const SaveOptions& save,
                          std::string_view dry_run_line) {
  Result<SaveResult> saved = save_track(track, path, save);
  // An error ends a dry run as well, so the dry-run line appears only when save_track has reported
  // success.
  if (!saved) return cli_fail(saved.error());
  if (save.dry_run) {
    std::cout << "\n" << dry_run_line << "\n";
    return cli_ok();
  }
  if (saved->backup_path) std::cout << "  已备份原文件：" << *saved->backup_path << "\n";
  std::cout << "\n已写回：" << path << "（" << format_size(static_cast<double>(saved->text.size())) << "）\n";
  return cli_ok();
}

}  // namespace qx
