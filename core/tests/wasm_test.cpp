// The judge core module in node against the native build of the same layer:
// the same job package and the same frames (decoded by ffmpeg from a generated
// video) must give byte-identical texts and signatures. Node also runs the
// module's edge cases (handles, refused pushes, reset, memory growth).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/job_package.h"
#include "core/session_table.h"
#include "core/session_texts.h"
#include "core/tests/job_fixtures.h"
#include "core/tests/job_writer.h"
#include "core/yuv_rgba.h"

namespace qx {
namespace {

using api::Addr;
using testing::Block;
using testing::template_of;

// At ffmpeg's 10 frames per second for 2 s the clip has exactly 20 frames, so the raw file is 320
// × 180 × 4 × 20 = 4,608,000 bytes. The cached file's name and the ffmpeg rate and duration are
// written out separately and must change together with these.
constexpr uint32_t kW = 320, kH = 180, kFrames = 20;

#if defined(QX_WASM_MODULE)
constexpr bool kHaveModule = true;
const char* const kModule = QX_WASM_MODULE;
const char* const kNode = QX_NODE;
const char* const kFfmpeg = QX_FFMPEG;
const char* const kScripts = QX_WASM_SCRIPTS;
const char* const kDataDir = QX_TEST_DATA_DIR;
#else
// The same names exist in both branches so the tests still compile without the module; the fixture
// then skips before any of these empty paths is used.
constexpr bool kHaveModule = false;
const char* const kModule = "";
const char* const kNode = "";
const char* const kFfmpeg = "";
const char* const kScripts = "";
const char* const kDataDir = "";
#endif

// Inside single quotes the shell interprets nothing, so only a single quote needs care: it closes
// the string, adds an escaped quote and reopens. For example a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that cannot be opened gives an empty vector rather than an error, so callers detect it by
// size or content.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper only, and the
// calling test carries on.
void write_file(const std::string& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(n));
  ASSERT_TRUE(out.good()) << path;
}

// Runs a shell command line; its output goes to `log`. Returns the exit status.
int run(const std::string& command, const std::string& log) {
  // The redirection is appended to the whole line, so the command should be a single one. A shell
  // that did not exit normally gives -1, which callers treat like any other nonzero status.
  int status = std::system((command + " >" + quoted(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string file_text(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Twenty 320 × 180 RGBA frames of ffmpeg's testsrc2, decoded once per build
// folder (written under a temporary name, then renamed, so parallel tests
// never see half a file).
const std::vector<uint8_t>& video_frames() {
  // The static is filled once per process, so later calls return the same buffer and pointers into
  // it stay valid.
  static const std::vector<uint8_t> frames = [] {
    const std::string path = std::string(kDataDir) + "/testsrc2_320x180_rgba.raw";
    std::vector<uint8_t> b = read_file(path);
    // The size check rejects a missing file as well as one of the wrong length; either case leads
    // to a fresh decode.
    if (b.size() == size_t(kW) * kH * 4 * kFrames) return b;
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    const std::string cmd = quoted(kFfmpeg) + " -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=" +
                            std::to_string(kW) + "x" + std::to_string(kH) +
                            ":rate=10 -t 2 -pix_fmt rgba -f rawvideo " + quoted(tmp);
    // The rename happens only after ffmpeg exits with 0, and within one folder it replaces the
    // target in one step. If two processes decode at once, either result may end up at the path,
    // with the same content.
    if (run(cmd, tmp + ".log") == 0) std::rename(tmp.c_str(), path.c_str());
    std::remove((tmp + ".log").c_str());
    // Reading the final path again also picks up a file another process put there. After a failed
    // decode the result has the wrong size, which SetUp checks.
    return read_file(path);
  }();
  return frames;
}

// Any index from kFrames up yields the flat picture. The view only borrows pixels from static
// storage, and the full video must have been loaded, since the offset into it is not checked here.
FrameView frame(uint32_t i) {
  static const std::vector<uint8_t> flat(size_t(kW) * kH * 4, 0x40);
  const std::vector<uint8_t>& all = video_frames();
  const size_t size = size_t(kW) * kH * 4;
  return i < kFrames ? FrameView{all.data() + i * size, size, kW, kH} : FrameView{flat.data(), size, kW, kH};
}

// Gates of four lanes that exercise every rule: instant with competition and
// the coarse prefilter, sequence, temporal fallback, a learned model with its
// own region, viewports with awkward numbers, a gate without cross templates.
JudgeJob parity_job() {
  JudgeJob job;
  job.roi = {0.05, 0.1, 0.9, 0.8};
  job.altRoi = Roi{0.1, 0, 0.8, 1};
  // Lane 4 lies wholly outside the picture; its numbers test the number text.
  job.viewports = {{1, {0, 0, 160, 180}},
                   {2, {160, 0, 160, 180}},
                   {3, {0.1 + 0.2, 1e-7, 160.5, 90.25}},
                   {4, {1e21, 5e-324, 123456789012345680000.0, -0.0}}};
  job.frameTimes = {1, 2, 3};
  // vp is an index into job.viewports, not a lane number: index 0 is lane 1. The viewports and
  // job.roi must be set before the first call. Templates are cut from the frames pushed later, so
  // real matches occur.
  auto sigs = [&](uint32_t vp, uint32_t cols, std::initializer_list<uint32_t> frames) {
    std::vector<Signature> out;
    for (uint32_t f : frames) out.push_back(template_of(frame(f), job.viewports[vp].rect, job.roi, cols));
    return out;
  };
  JudgeParams base = testing::plain_params();
  base.cols = 32;
  base.maxCrossMs = 600;
  base.cooldownMs = 300;
  base.crossThreshold = 0.5;
  base.leadMargin = 0.05;
  base.beforeCeiling = 0.95;
  base.afterCeiling = 0.95;
  base.exitMargin = 0.02;
  base.crossOffsetMs = 12.5;
  base.confirmFrames = 2;

  auto gate = [&](const char* id, uint32_t lane, uint32_t vp, const JudgeParams& p) {
    JobGate g;
    g.lane = lane;
    g.viewport = vp;
    g.id = id;
    g.label = std::string("门 ") + id;
    g.kind = "middle";
    g.params = p;
    return g;
  };

  // p is assigned from base again before each gate that changes it, so one gate's settings do not
  // leak into the next.
  JudgeParams p = base;
  p.coarsePrefilter = true;
  p.competeMargin = 0.03;
  JobGate instant = gate("instant", 1, 0, p);
  instant.kind = "start";
  instant.templates = {sigs(0, 32, {2, 3, 4}), sigs(0, 32, {8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17}),
                       sigs(0, 32, {13, 14, 15})};

  p = base;
  p.sequenceMode = true;
  p.seqBeforeFrames = 2;
  p.seqBeforeThreshold = 0.4;
  p.seqCrossFrames = 1;
  p.seqCrossThreshold = 0.5;
  p.seqCloseMs = 250;
  p.seqPeakDrop = 0.03;
  p.sequenceWindowMs = 800;
  p.eventPeak = false;
  JobGate sequence = gate("sequence", 1, 0, p);
  // Columns of 16, 24 and 32 put different grids into one gate.
  sequence.templates = {sigs(0, 16, {5, 6}), sigs(0, 24, {10}), sigs(0, 32, {16})};

  p = base;
  p.temporalFallback = true;
  p.temporalWindowMs = 1500;
  p.temporalSideLead = 0.01;
  p.crossThreshold = 0.3;
  // The plan pushes 44 frames before the reset and 20 after it, so a run of 50 confirming frames
  // cannot occur and the temporal rule has to produce the pass.
  p.confirmFrames = 50;
  JobGate temporal = gate("temporal", 2, 1, p);
  temporal.templates = {sigs(1, 32, {1, 2, 3}), sigs(1, 32, {7}), sigs(1, 32, {12, 13, 14})};

  p = base;
  p.useLearned = true;
  p.eventPeak = false;
  p.minCrossMs = 150;
  JobGate learned = gate("learned", 2, 1, p);
  learned.kind = "finish";
  learned.templates = {{}, sigs(1, 32, {9}), {}};
  Discriminator d;
  d.cols = 8;
  d.rows = 5;
  Signature w = resample_signature(template_of(frame(9), job.viewports[1].rect, job.roi, 32), 8, 5);
  // The grid has 8 × 5 = 40 cells, so dividing each value by 40 turns the weighted sum over a
  // signature into a mean product with frame 9's picture.
  for (double v : w.gray) d.weights.push_back(v / 40);
  d.threshold = 0.3;
  d.auc = 0.875;
  d.roi = Roi{0.1, 0.1, 0.8, 0.8};
  learned.discriminator = d;

  p = base;
  p.confirmContinuous = false;
  p.confirmWindowMs = 250;
  p.minCrossMs = 150;
  JobGate odd = gate("odd", 3, 2, p);
  // Quotes, a line feed, a tab and non-ASCII letters test the escaping. A raw line feed in the
  // output would also break the one-text-per-line layout of the results.
  odd.label = "第\"3\"道\n\t门";
  odd.templates = {sigs(2, 20, {0}), sigs(2, 20, {4, 5}), sigs(2, 20, {11})};

  JobGate no_cross = gate("no-cross", 1, 0, base);
  no_cross.templates.before = sigs(0, 32, {3});

  JobGate far = gate("far", 4, 3, base);
  far.templates.cross = sigs(0, 32, {0});

  job.gates = {instant, sequence, temporal, learned, odd, no_cross, far};
  return job;
}

// What is pushed: the video forwards, a lost picture (flat grey frames), the
// video backwards, a reset, and forwards again.
constexpr uint32_t kFlat = kFrames;
// When reset is true, frame and t are placeholders that both sides ignore.
struct Step {
  bool reset;
  uint32_t frame;  // kFlat: every byte 0x40
  double t;
};
std::vector<Step> parity_steps() {
  std::vector<Step> steps;
  // The fractional start and increments give times that are not whole milliseconds, so the number
  // text is tested along with the judging.
  double t = 0.25;
  for (uint32_t i = 0; i < kFrames; ++i, t += 100.1) steps.push_back({false, i, t});
  for (int i = 0; i < 3; ++i, t += 100.1) steps.push_back({false, kFlat, t});
  steps.push_back({false, 8, t});
  // Frame 8 goes in at about 2302.55 and the next one at about 3002.55. This 700 ms gap is longer
  // than the base settings' 600 ms crossing limit and 300 ms cooldown.
  t += 700;
  // The test compares before it decrements, so the unsigned index runs from 19 down to 0 without
  // wrapping.
  for (uint32_t i = kFrames; i-- > 0; t += 100.1) steps.push_back({false, i, t});
  steps.push_back({true, 0, 0});
  // Time is not set back after the reset; it runs on from about 5004.55, now in finer steps of
  // 33.3 ms.
  for (uint32_t i = 0; i < kFrames; ++i, t += 33.3) steps.push_back({false, i, t});
  return steps;
}

struct Region {
  uint32_t frame;
  double x, y, w, h;
  uint32_t cols;
};
// Besides plain regions there are ones hanging over the top left and bottom right corners, one
// wholly outside the picture, fractional edges, and column counts of 0 and 200. The order here is
// the order of the signature output on both sides.
const Region kRegions[] = {
    {0, 0, 0, 320, 180, 32},    {7, 0, 0, 320, 180, 32},   {7, 160, 0, 160, 180, 16},  {3, -40, -20, 100, 90, 8},
    {3, 300, 170, 90, 60, 12},  {9, 5, 5, 10, 170, 4},     {12, 0.5, 0.25, 319.5, 179.75, 200},
    {15, 1000, 1000, 10, 10, 4}, {19, 12.75, 33.3, 201.1, 99.9, 0},
};

// The plan node follows, as JSON.
std::string plan_text(const std::vector<Step>& steps) {
  std::string s = "{\"width\":" + std::to_string(kW) + ",\"height\":" + std::to_string(kH) + ",\"steps\":[";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i) s += ',';
    if (steps[i].reset) {
      s += "{\"reset\":true}";
      continue;
    }
    s += "{\"frame\":" + std::to_string(steps[i].frame) + ",\"t\":";
    // The text must read back as the very same double, because the native run uses steps[i].t
    // directly while node parses this number.
    append_json_number(s, steps[i].t);
    s += '}';
  }
  // The index in "flat" tells node which frame number stands for the grey picture, as the raw file
  // holds only frames 0 to 19.
  s += "],\"flat\":" + std::to_string(kFlat) + ",\"regions\":[";
  for (size_t i = 0; i < std::size(kRegions); ++i) {
    const Region& r = kRegions[i];
    if (i) s += ',';
    s += '[' + std::to_string(r.frame);
    for (double v : {r.x, r.y, r.w, r.h}) {
      s += ',';
      append_json_number(s, v);
    }
    s += ',' + std::to_string(r.cols) + ']';
  }
  return s + "]}";
}


std::string at(Addr a, uint32_t n) { return std::string(reinterpret_cast<const char*>(a), n); }

// The native side of the parity run, in the layout the node script writes:
// the info text, then per step the result text or the reset's answer, one per
// line (the texts hold no raw line feed).
std::string native_results(const std::vector<uint8_t>& package, const std::vector<Step>& steps) {
  Block job(package.data(), package.size());
  // Handle 0 means the package was refused. The returned word lacks the rule names the parity test
  // searches for, so a refusal cannot pass as agreement.
  const uint32_t h = api::session_new(job.addr(), job.size());
  if (!h) return "refused";
  std::string out = at(api::session_info(h), api::session_info_len(h)) + "\n";
  for (const Step& s : steps) {
    if (s.reset) {
      const uint32_t r = api::session_reset(h);
      // The result length after the reset is recorded too, so a difference in leftover result text
      // shows up as a differing line.
      out += "reset " + std::to_string(r) + " " + std::to_string(api::session_result_len(h)) + "\n";
      continue;
    }
    const FrameView f = frame(s.frame);
    Block px(f.pixels, f.length);
    // The push returns the length of the result text. A length of 0 still writes an empty line,
    // which keeps lines and steps aligned.
    const uint32_t n = api::session_push(h, px.addr(), px.size(), f.width, f.height, s.t);
    out += at(api::session_result(h), n) + "\n";
  }
  api::session_free(h);
  return out;
}

// Per region: u32 count, then the gray values as f64; then per neighbouring
// pair of regions the similarity of their values (over the shorter length).
std::vector<uint8_t> native_signatures() {
  std::vector<uint8_t> out;
  std::vector<std::vector<double>> all;
  for (const Region& r : kRegions) {
    const FrameView f = frame(r.frame);
    Block px(f.pixels, f.length);
    std::vector<double> gray(100000);
    Block dst(gray.data(), gray.size() * 8);
    const uint32_t n = api::extract_signature(px.addr(), px.size(), f.width, f.height, r.x, r.y, r.w, r.h, r.cols,
                                              dst.addr(), uint32_t(gray.size()));
    // The count is at most the 100000 values offered as capacity. gray is cut to it first, then
    // filled from dst, where the call wrote its output.
    gray.resize(n);
    std::memcpy(gray.data(), api::bytes_at(dst.addr()), n * 8);
    // The count is written low byte first by shifts, whereas the doubles go out in host byte
    // order. WebAssembly memory is little-endian, so the comparison relies on a little-endian
    // host.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(gray.data());
    out.insert(out.end(), b, b + n * 8);
    all.push_back(std::move(gray));
  }
  // Nine regions give eight similarities. Writing i + 1 on the left avoids the unsigned wrap that
  // size() - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const uint32_t n = uint32_t(std::min(all[i].size(), all[i + 1].size()));
    Block a(all[i].data(), n * 8), b(all[i + 1].data(), n * 8);
    const double s = api::signature_similarity(a.addr(), b.addr(), n);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
    out.insert(out.end(), p, p + 8);
  }
  return out;
}

class WasmModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes first, so a build without the module never tries to start ffmpeg. A skip or a
    // failed assertion here also keeps the test body from running.
    if (!kHaveModule) GTEST_SKIP() << "the judge core module is not part of this build";
    ASSERT_EQ(video_frames().size(), size_t(kW) * kH * 4 * kFrames) << "ffmpeg did not decode the test video";
  }
  // The current test's name is part of each path, so tests of this fixture running in parallel do
  // not overwrite each other's files.
  std::string data(const std::string& name) const {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(kDataDir) + "/" + t->name() + "." + name;
  }
};

TEST_F(WasmModule, SameJobAndFramesGiveIdenticalTextsAndSignatures) {
  const std::vector<uint8_t> package = testing::write_job(parity_job());
  const std::vector<Step> steps = parity_steps();
  const std::string plan = plan_text(steps);
  write_file(data("job"), package.data(), package.size());
  write_file(data("plan.json"), plan.data(), plan.size());
  // This must be the same path video_frames() writes; SetUp has already loaded it, so the file
  // exists before node starts.
  const std::string frames = std::string(kDataDir) + "/testsrc2_320x180_rgba.raw";
  const int status = run(quoted(kNode) + " " + quoted(std::string(kScripts) + "/wasm_parity.mjs") + " " +
                             quoted(kModule) + " " + quoted(data("plan.json")) + " " + quoted(data("job")) + " " +
                             quoted(frames) + " " + quoted(data("results.txt")) + " " + quoted(data("sigs.bin")),
                         data("log"));
  ASSERT_EQ(status, 0) << file_text(data("log"));

  const std::string want = native_results(package, steps);
  const std::string got = file_text(data("results.txt"));
  // The run must judge something: passes by several rules, and no refusal.
  for (const char* what : {R"("via":"instant")", R"("via":"sequence")", R"("via":"temporal")", R"("noSignal":true)"})
    EXPECT_NE(want.find(what), std::string::npos) << what;
  // Going line by line reports the first step that differs instead of printing both whole texts.
  if (want != got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    for (int line = 1; std::getline(a, la); ++line) {
      // When node stops early, the native line is compared with a marker, so the failure names the
      // first line it did not write.
      if (!std::getline(b, lb)) lb = "<missing>";
      ASSERT_EQ(la, lb) << "first difference on line " << line;
    }
    FAIL() << "node wrote more lines than the native run";
  }
  // Comparing inside EXPECT_TRUE keeps a failure from dumping the raw bytes into the test log.
  EXPECT_TRUE(read_file(data("sigs.bin")) == native_signatures()) << "signatures or similarities differ";
}

// The checks themselves run in the node script; its exit status is the verdict and its log becomes
// the failure message.
TEST_F(WasmModule, EdgeCasesOfTheExports) {
  const std::vector<uint8_t> package = testing::write_job(testing::one_gate_job(frame(0)));
  write_file(data("job"), package.data(), package.size());
  const std::string frames = std::string(kDataDir) + "/testsrc2_320x180_rgba.raw";
  const int status = run(quoted(kNode) + " " + quoted(std::string(kScripts) + "/wasm_edges.mjs") + " " +
                             quoted(kModule) + " " + quoted(data("job")) + " " + quoted(frames) + " " +
                             std::to_string(kW) + " " + std::to_string(kH),
                         data("log"));
  EXPECT_EQ(status, 0) << file_text(data("log"));
}

// The picture conversion the page calls on a decoder's planes: the module's
// bytes are the native build's for every layout, matrix and range, on an odd
// size with padded rows, from samples covering the whole byte range.
TEST_F(WasmModule, PictureConversionGivesTheNativeBytes) {
  constexpr uint32_t w = 37, h = 23, pad = 11;
  // This is 3 × 48 × 24 × 2 = 6912 bytes. Even with chroma planes as large as the luma plane, the
  // last would end at 1104 + 3 + 1104 + 5 + 1104 = 3320.
  std::vector<uint8_t> source(3 * (w + pad) * (h + 1) * 2);
  uint32_t seed = 12345;
  for (auto& b : source) {
    // A fixed seed makes each run use the same bytes. Unsigned arithmetic wraps by definition, and
    // bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  struct Case {
    uint32_t layout, matrix, range;
    // Each pair is a plane's byte offset in source followed by its stride.
    uint32_t y[2], u[2], v[2];
  };
  std::vector<Case> cases;
  const uint32_t ys = w + pad, yb = ys * h;
  for (uint32_t layout = 0; layout < 4; ++layout) {
    const auto lay = static_cast<YuvLayout>(layout);
    const uint32_t cw = chroma_width(lay, w), ch = chroma_height(lay, h);
    // nv12 interleaves U and V in one plane, so its rows hold two bytes per chroma column.
    const uint32_t us = (lay == YuvLayout::nv12 ? 2 * cw : cw) + pad;
    // Three matrices and two ranges for four layouts give 24 cases. The gaps of 3 and 5 bytes
    // between planes make U start at 1107, so the planes are neither adjacent nor aligned.
    for (uint32_t matrix = 0; matrix < 3; ++matrix)
      for (uint32_t range = 0; range < 2; ++range)
        cases.push_back({layout, matrix, range, {0, ys}, {yb + 3, us}, {yb + 3 + us * ch + 5, cw + pad}});
  }
  std::string plan = "[";
  std::vector<uint8_t> want;
  for (const Case& c : cases) {
    if (plan.size() > 1) plan += ",";
    plan += "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
            ",\"layout\":" + std::to_string(c.layout) + ",\"matrix\":" + std::to_string(c.matrix) +
            ",\"range\":" + std::to_string(c.range) + ",\"y\":[" + std::to_string(c.y[0]) + "," +
            std::to_string(c.y[1]) + "],\"u\":[" + std::to_string(c.u[0]) + "," + std::to_string(c.u[1]) +
            "],\"v\":[" + std::to_string(c.v[0]) + "," + std::to_string(c.v[1]) + "]}";
    std::vector<uint8_t> out(w * h * 4);
    ASSERT_EQ(api::yuv_to_rgba(api::addr_of(source.data()), uint32_t(source.size()), w, h, c.layout, c.y[0], c.y[1],
                               c.u[0], c.u[1], c.v[0], c.v[1], c.matrix, c.range, api::addr_of(out.data()),
                               uint32_t(out.size())),
              1u);
    // Results are joined in case order without separators, 37 × 23 × 4 = 3404 bytes each, so node
    // has to write its output in plan order.
    want.insert(want.end(), out.begin(), out.end());
  }
  plan += "]";
  write_file(data("plan.json"), plan.data(), plan.size());
  write_file(data("source.bin"), source.data(), source.size());
  const int status = run(quoted(kNode) + " " + quoted(std::string(kScripts) + "/wasm_yuv.mjs") + " " +
                             quoted(kModule) + " " + quoted(data("plan.json")) + " " + quoted(data("source.bin")) +
                             " " + quoted(data("out.bin")),
                         data("log"));
  ASSERT_EQ(status, 0) << file_text(data("log"));
  EXPECT_TRUE(read_file(data("out.bin")) == want);
}

}  // namespace
}  // namespace qx
