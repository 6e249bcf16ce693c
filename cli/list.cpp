// `list`: one line per track file, read straight from the JSON so that a
// damaged file still shows up. Only reads.
#include <iostream>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/track_resolve.h"
#include "platform/os.h"
#include "base/text.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Widths pair with cells by position, and list_row indexes them unchecked, so a row may hold at
// most six cells. The header and the file rows must keep the same order to line up.
constexpr size_t kListWidths[] = {22, 20, 4, 8, 8, 10};

std::string list_row(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? " " : "") + pad_to_width(cells[i], kListWidths[i]);
  return line;
}

// A missing member and one that is not an array both count as 0, so the result of find can be
// passed in without a test.
size_t array_length(const Value* v) { return v && v->is_array() ? v->items.size() : 0; }

}  // namespace

CliResult cmd_list(const std::vector<std::string>&, const OptionMap& opts) {
  const fs::path dir = resolve_tracks_dir(option_value(opts, "dir"));
  std::cout << "赛道目录：" << platform::path_text(dir) << "\n";
  const std::vector<TrackFileEntry> files = list_track_files(dir);
  if (files.empty()) {
    std::cout << "（目录里还没有 .race 文件）\n";
    return cli_ok();
  }
  const std::string header = list_row({"赛道名", "保存时间", "门", "模板帧", "采样帧", "大小"});
  std::cout << header << "\n" << std::string(display_width(header), '-') << "\n";
  for (const TrackFileEntry& f : files) {
    const std::string size = format_size(static_cast<double>(f.size));
    // Read by the track module's own rule, so a file every other command
    // refuses (not UTF-8, say) is not listed as healthy.
    Result<std::string> text = read_track_text(f.path);
    json::ParseResult parsed;
    if (text) parsed = json::parse(*text);
    // text is tested first because parsed keeps its default state when the file could not be read.
    // The file still gets a line, with its stem and size, and the loop goes on.
    if (!text || !parsed.ok) {
      std::cout << pad_to_width(f.stem, 22) << " 文件损坏 / 不是合法 JSON（" << size << "）\n";
      continue;
    }
    const Value& root = parsed.value;
    const bool obj = root.is_object();
    std::string name;
    // A root that is not an object yields null here, as in the lookups below, so valid JSON such
    // as a bare array is still listed, with fallbacks and zero counts. A name left empty by
    // trimming gives way to the file stem.
    if (const Value* n = obj ? root.find("name") : nullptr; n && n->is_string()) name = trim_white_space(n->text);
    if (name.empty()) name = f.stem;
    // The file's modification time stands unless savedAt is a number above 0.
    double saved = f.modified;
    if (const Value* s = obj ? root.find("savedAt") : nullptr; s && s->is_number() && s->number > 0)
      saved = s->number;
    size_t gates = 0, templates = 0, samples = 0;
    if (const Value* g = obj ? root.find("gates") : nullptr; g && g->is_array()) {
      gates = g->items.size();
      for (const Value& gate : g->items) {
        const Value* sig = gate.is_object() ? gate.find("signatures") : nullptr;
        if (!sig || !sig->is_object()) continue;
        // Three lists add up per gate: 2 before, 3 cross and 1 after add 6. A gate without a
        // signatures object adds nothing here but is still in the gate count.
        templates += array_length(sig->find("before")) + array_length(sig->find("cross")) +
                     array_length(sig->find("after"));
      }
    }
    // Each member of samples holds its own array, so the total is the sum of their lengths,
    // whatever the keys are.
    if (const Value* s = obj ? root.find("samples") : nullptr; s && s->is_object())
      for (const auto& [key, value] : s->members) samples += array_length(&value);
    std::cout << list_row({name, format_saved_at(saved), std::to_string(gates), std::to_string(templates),
                           std::to_string(samples), size})
              << "\n";
  }
  std::cout << "\n共 " << files.size() << " 个赛道文件。用 qx-cli show <赛道名> 看详情。\n";
  return cli_ok();
}

}  // namespace qx
