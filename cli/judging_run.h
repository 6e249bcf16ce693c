// The preparation and frame loop that `test` and `run` share: find the track
// and the video, decide what is decoded and how it is framed, build the
// session over the judged gates, and scan the video frame by frame.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/judging.h"
#include "cli/judging_records.h"
#include "host/cache.h"
#include "host/framing.h"
#include "host/probe.h"

namespace qx {

class EarlyScan;

struct RunSetup {
  std::string track_path;
  Track track;
  std::filesystem::path video;  // absolute
  host::DecodeSource source;
  host::VideoInfo info;
  uint32_t lanes = 1;
  double from = 0, to = 0;
  std::string aspect = "16:9";
  Roi roi{0, 0, 1, 1};
  std::optional<Roi> alt_roi;
  std::vector<host::LaneViewport> layout;
  JudgeTimeHistogram judge_times;
  // The scan's decoder, started once the range is known (prepare_run_video),
  // so that its start-up runs beside the track read and the session build.
  std::shared_ptr<EarlyScan> early;
};

// A video as every judging run opens it: made absolute, with the file it is
// decoded from (the prepared copy when there is one) and its probe.
struct OpenedVideo {
  std::filesystem::path video;  // absolute
  host::DecodeSource source;
  host::VideoInfo info;
};
// ffmpeg check, then the video; the failure message when either is missing.
std::optional<std::string> open_video(const std::string& video_text, OpenedVideo& out);

// Track path and video option; `no_video` is the command's own message.
std::optional<std::string> prepare_run_start(const std::vector<std::string>& args, const OptionMap& opts,
                                             const std::string& no_video, RunSetup& run);
// ffmpeg check, the video, its decode source and probe, the track, the lanes.
// With frame_times, ffprobe's frame-time pass is started once the video is probed.
// When the range options are valid the scan's decoder starts before the track
// is read; its first frame waits until scan_frames, and a command that ends
// before then stops it.
std::optional<std::string> prepare_run_video(const OptionMap& opts, RunSetup& run,
                                             host::PendingFrameTimes* frame_times = nullptr);
// The scanned range, the regions of interest and the lane layout.
std::optional<std::string> prepare_run_frame(const OptionMap& opts, RunSetup& run);

JudgeSetup build_run_config(const RunSetup& run, const std::vector<size_t>& gates, bool enabled_only);

struct ScanResult {
  bool ok = true;
  std::string error;
  size_t frames = 0;
  double last_t = 0;  // seconds, of the last scanned frame
};

// What a scan finishes before it judges its first frame (test: ffprobe's
// frame times). Until then frames are decoded and scored, and their scores
// wait, at most max_waiting frames of them; judging starts when ready() says
// so, when that many wait, or when the decoding ends, whichever comes first.
// finish() then runs once (it may wait); a message from it refuses the scan.
struct ScanPrelude {
  std::function<bool()> ready;  // never waits
  std::function<std::optional<std::string>()> finish;
  size_t max_waiting = 2048;    // some seconds of video; a few megabytes of scores
};

// Decodes the range and judges every frame in order. time_of gives frame i
// its time in seconds (it is asked only once judging has started);
// after_push sees the entries and may stop the scan by returning false.
ScanResult scan_frames(RunSetup& run, JudgeSession& session, bool json, const std::function<double(size_t)>& time_of,
                       const std::function<bool(size_t, double, const std::vector<FrameEntry>&)>& after_push,
                       const ScanPrelude* prelude = nullptr);

// The lines before the scan that test and run share.
std::string track_header_line(const RunSetup& run);
std::string video_header_line(const RunSetup& run);

// {"dropped", "frameIntervalMs", "judgeMs"} of the JSON reports.
json::Value scan_stats_json(const RunSetup& run);

// Shortest decimal text that reads back to the same double, never an exponent.
std::string plain_decimal(double x);

}  // namespace qx
