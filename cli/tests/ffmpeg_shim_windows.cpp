// Stands in for ffmpeg.exe in the Windows judging run: the one Windows build
// of ffmpeg to be had as a package (4.1) predates "-fps_mode", so this passes
// its older spelling "-vsync" and everything else unchanged to the real tool
// beside it ("ffmpeg-real.exe"), with the same standard streams.
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/process.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  using namespace qx::platform;
  std::vector<std::string> args = command_arguments(argc, argv);
  for (auto& arg : args) {
    if (arg == "-fps_mode") arg = "-vsync";
  }
  auto dir = executable_dir();
  if (!dir) return 126;
  Command real{path_text(*dir / "ffmpeg-real.exe"), args, nullptr, Stdio::inherit, Stdio::inherit};
  auto status = run(real);
  if (!status) {
    error_line("ffmpeg shim: " + status.error().message);
    return 127;
  }
  return status->code.value_or(1);
}
