// `cache`: the video cache ids of a folder of videos, and whether each video's
// prepared copy exists. Only reads.
#include <iostream>

#include "cli/commands.h"
#include "host/cache.h"
#include "json/json.h"
#include "platform/os.h"
#include "base/text.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using json::Value;

}  // namespace

CliResult cmd_cache(const std::vector<std::string>& args, const OptionMap& opts) {
  // trim_white_space returns a view, so the text is copied into a string. A missing argument and a
  // blank one both end up empty and get the usage message with status 2.
  const std::string dir(args.empty() ? std::string_view() : trim_white_space(args[0]));
  if (dir.empty()) return cli_fail("用法：qx-cli cache <视频目录> [--json]", 2);
  const std::vector<fs::path> cache_dirs = host::cache_dirs();
  Result<std::vector<host::VideoDirEntry>> scanned = host::scan_video_dir(platform::path_from_text(dir), cache_dirs);
  if (!scanned) return cli_fail(scanned.error());

  // The JSON branch returns before any console text is written, so standard output holds a single
  // document.
  if (has_flag(opts, "json")) {
    Value doc = Value::object();
    doc.set("dir", Value::from_string(dir));
    Value dirs = Value::array();
    for (const fs::path& d : cache_dirs) dirs.push(Value::from_string(platform::path_text(d)));
    doc.set("cacheDirs", std::move(dirs));
    Value entries = Value::array();
    for (const host::VideoDirEntry& e : *scanned) {
      Value o = Value::object();
      o.set("name", Value::from_string(e.name));
      o.set("cacheId", Value::from_string(e.cache_id));
      o.set("ext", Value::from_string(e.ext));
      // The key is present even without a path, as null, so readers need not test for it.
      o.set("cacheFile",
            e.cache_file ? Value::from_string(platform::path_text(*e.cache_file)) : Value::null_value());
      o.set("cached", Value::from_bool(e.cached));
      o.set("playable", Value::from_bool(e.playable));
      o.set("file", Value::from_string(platform::path_text(e.path)));
      entries.push(std::move(o));
    }
    doc.set("entries", std::move(entries));
    std::cout << json::write_pretty(doc) << "\n";
    return cli_ok();
  }

  std::string dirs_text;
  for (size_t i = 0; i < cache_dirs.size(); ++i) dirs_text += (i ? " / " : "") + platform::path_text(cache_dirs[i]);
  std::cout << "视频目录：" << dir << "\n";
  std::cout << "缓存目录：" << dirs_text << "\n";
  // A folder without videos is a success, not an error.
  if (scanned->empty()) {
    std::cout << "没有找到 .ts / .mp4 / .mkv 等视频文件\n";
    return cli_ok();
  }
  std::cout << "共 " << scanned->size() << " 个视频（缓存 id 与桌面版同算法；改名 / 大小 / 修改时间变化都会变 id）：\n";
  for (const host::VideoDirEntry& e : *scanned) {
    std::string state;
    // cached is tested before playable, so a video that is both is reported with its cached copy.
    // cache_file is tested too because it is dereferenced here and can be empty.
    if (e.cached && e.cache_file) state = "缓存命中 " + platform::path_text(e.cache_file->filename());
    else if (e.playable) state = "直接播放（没有缓存）";
    else state = "缓存未生成（桌面版首次打开时才转封装）";
    // Padding counts columns, so Chinese names line up: five wide characters take 10 columns and
    // get 10 spaces. A name wider than 20 columns is not cut and pushes the rest of its line to
    // the right.
    std::cout << "  " << pad_to_width(e.name, 20) << " " << e.cache_id << "  " << state << "\n";
  }
  return cli_ok();
}

}  // namespace qx
