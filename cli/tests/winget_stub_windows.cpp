// A stand-in winget.exe for the Windows entry tests: "--version" answers 0;
// "install ..." writes its arguments to "winget-ran.txt" under LOCALAPPDATA and
// unpacks empty ffmpeg.exe and ffprobe.exe five levels below WinGet's
// Packages folder, the deepest place the installer still searches.
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  using namespace qx::platform;
  namespace fs = std::filesystem;
  const auto args = command_arguments(argc, argv);
  if (args.size() == 1 && args[0] == "--version") return 0;
  if (args.empty() || args[0] != "install") return 2;
  const Environment env = Environment::current();
  auto local = env.get("LOCALAPPDATA");
  auto packages = package_manager_packages(env);
  if (!local || !packages) return 3;
  std::string line;
  for (const auto& a : args) line += a + "\n";
  if (!write_file(path_from_text(*local) / "winget-ran.txt", line, WriteMode::replace)) return 4;
  const fs::path bin = *packages / "Gyan.FFmpeg" / "ffmpeg-build" / "a" / "b" / "bin";
  if (!create_private_folders(bin)) return 5;
  for (const char* tool : {"ffmpeg.exe", "ffprobe.exe"}) {
    if (!write_file(bin / tool, "", WriteMode::replace)) return 6;
  }
  return 0;
}
