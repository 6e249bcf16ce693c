/*
 * Appends the steady-clock time since program start to a file, one line per finished phase.
 */
#include "cli/phase_times.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "host/host_env.h"
#include "platform/os.h"

namespace qx {
namespace {

// Taken when the program's statics are made, before main.
const std::chrono::steady_clock::time_point kStarted = std::chrono::steady_clock::now();

}  // namespace

void note_phase(std::string_view phase) {
  // Looked up once, on the first call; later changes of the variable are not seen.
  static const std::optional<std::string> file = host::HostEnv::process().vars.get("QX_PHASE_TIMES");
  if (!file || file->empty()) return;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStarted).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", s);
  // The temporary stream closes with this statement; a file that cannot be opened is silently
  // ignored.
  std::ofstream(platform::path_from_text(*file), std::ios::app) << phase << " " << seconds << "\n";
}

}  // namespace qx
