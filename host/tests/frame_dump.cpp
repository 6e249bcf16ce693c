// The RGBA frames the command-line tool judges, written out for the page's
// parity tests to compare with its own: the first `count` frames of a video,
// decoded and converted exactly as a scan does, back to back in `out`.
//   qx_frame_dump <video> <count> <out>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/decode.h"
#include "host/probe.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qx_frame_dump <video> <count> <out>\n");
    return 2;
  }
  const std::filesystem::path video = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  auto info = qx::host::probe_video(video);
  if (!info) {
    std::fprintf(stderr, "%s\n", info.error().c_str());
    return 1;
  }
  auto reader = qx::host::FrameReader::open(video, info.value(), qx::host::DecodeRequest{});
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().c_str());
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary);
  qx::host::RgbaFrame frame;
  long written = 0;
  while (written < count) {
    auto more = reader.value().next(frame);
    if (!more) {
      std::fprintf(stderr, "%s\n", more.error().c_str());
      return 1;
    }
    if (!more.value()) break;
    out.write(reinterpret_cast<const char*>(frame.pixels.data()), std::streamsize(frame.pixels.size()));
    ++written;
  }
  reader.value().stop();
  std::printf("%ld %u %u\n", written, frame.width, frame.height);
  return out ? 0 : 1;
}
