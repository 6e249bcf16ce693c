/*
 * Pins down what the track writer puts out. A hand-built track is saved in dry-run mode and
 * compared byte for byte with a stored file, and stored files are read, written and read again
 * until the text must no longer change. Further cases look at single JSON values, key counts, gate
 * normalisation and the parameters handed to judging. Cases that start from golden_track() get a
 * fresh copy, so changes made in one test never reach another. Fixture files come from the folder
 * that the build passes in as QX_TRACK_FIXTURES.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "track/track_file.h"

namespace qx {
namespace {

const std::string kFixtures = QX_TRACK_FIXTURES;

// Binary mode keeps line endings as stored, which the byte comparison needs. A file that cannot be
// opened gives an empty text, so the test then fails as a mismatch and not with an open error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// 2025-12-15 06:30:12 UTC.
std::chrono::system_clock::time_point fixed_now() {
  // A fixed clock keeps savedAt in the saved text the same on each run; with the system clock the
  // golden bytes could never match.
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1765780212000));
}

// The length of `gray` is not tied to cols * rows here, so tests can build signatures whose sizes
// disagree.
Signature sig(uint32_t cols, uint32_t rows, std::vector<double> gray) {
  Signature s;
  s.cols = cols;
  s.rows = rows;
  s.gray = std::move(gray);
  // A value other than zero, so it would show up in the golden bytes if the writer began to emit
  // it.
  s.spread = 0.5;  // never written
  return s;
}

// The track behind golden.race, with values the save normalises on purpose:
// an untrimmed name, a second gate of kind both, no enabled gate, an unset
// aspect and a gap off its 0.1 steps.
Track golden_track() {
  // The cells mix fractions, a whole number, a negative zero and -8, the lower end of the range
  // the reader clamps to. s2 has 2 values for 12 cells, which must be written as they are.
  Signature s1 = sig(4, 3, {0.5, -1.25, 0, 2, -0.0, 1.5, 7.75, -8, 0.125, 0.3, -0.1, 1});
  Signature s2 = sig(4, 3, {1, 2});
  Track t;
  t.name = "  室内 6 门 \"测试\"  ";
  t.version = 7;
  t.sim.cols = 24;
  t.sim.maxCrossMs = 1500;
  t.gateOrder = GateOrder::free;
  t.timingGatePriority = true;
  // The save rounds this to 0.3 (3.4 tenths become 3), while track_to_json alone writes 0.34.
  t.learnGapSeconds = 0.34;
  t.roi = Roi{0.05, 0, 0.9, 1};

  Gate g1;
  g1.id = "g1";
  g1.label = "起点";
  g1.kind = GateKind::both;
  g1.enabled = false;
  g1.signatures.cross = {s1};
  g1.sim.crossThreshold = 0.62;
  g1.sim.confirmFrames = 3;
  g1.sim.eventPeak = true;
  Discriminator d;
  d.cols = 4;
  d.rows = 3;
  // Twelve weights for 4 x 3, as the reader drops a discriminator with any other count. They have
  // at most four decimals and lie within -50..50, so reading them back changes nothing.
  d.weights = {0.1235, -2, 0, 1, 0.5, 0.25, -0.25, 3, 0, 0, 0, 49.9999};
  d.threshold = -0.5;
  d.auc = 0.91;
  d.positives = 40;
  d.negatives = 120;
  d.roi = Roi{0.1, 0.2, 0.5, 0.6};
  g1.discriminator = d;

  Gate g2;
  g2.id = "g2";
  g2.label = "门2\\后";
  g2.kind = GateKind::both;
  g2.enabled = false;
  g2.signatures.before = {s2};
  g2.signatures.after = {s2};
  t.gates = {g1, g2};

  // One sample with the optional fields set and one with none, to cover both present and left-out
  // keys.
  Sample full;
  full.phase = Phase::cross;
  full.setIndex = 0;
  full.signature = s1;
  full.thumb = "data:image/jpeg;base64,/9j/";
  full.videoId = "heat1.mp4";
  full.videoPath = "/videos/heat1.mp4";
  full.cacheId = "0123456789abcdef";
  full.mediaTime = 12.5;
  full.gapSeconds = 0.3;
  Sample bare;
  bare.phase = Phase::before;
  bare.setIndex = 1;
  bare.signature = s2;
  t.samples["g1"] = {full, bare};

  CrossMark m1;
  m1.mediaTime = 12.5;
  m1.signature = s1;
  m1.videoName = "heat1.mp4";
  m1.videoPath = "/videos/heat1.mp4";
  m1.cacheId = "0123456789abcdef";
  m1.setIndex = 0;
  m1.thumb = "data:image/jpeg;base64,/9j/";
  m1.markedAt = 1765780000000;
  CrossMark m2;
  m2.mediaTime = 3;
  m2.signature = sig(32, 18, {-0.5});
  t.crossMarks["g1"] = {m1, m2};
  // An entry with no marks is written as an empty list, though the reader drops such a list when
  // the file is loaded.
  t.crossMarks["g2"] = {};
  return t;
}

TEST(TrackWriter, GoldenBytes) {
  SaveOptions dry;
  dry.dry_run = true;
  dry.now = fixed_now;
  // The folder does not have to exist, since a dry run builds the text without touching the disk.
  auto r = save_track(golden_track(), "/nowhere/golden.race", dry);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().text, read_file(kFixtures + "/golden.race"));
  EXPECT_FALSE(r.value().backup_path);
}

TEST(TrackWriter, ReadWriteReadIsStable) {
  for (const char* name : {"golden.race", "old_format.track.json", "text_numbers.race", "huge_numbers.race",
                           "mismatched_gray.race", "null_roi.race"}) {
    auto first = load_track(kFixtures + "/" + name);
    ASSERT_TRUE(first.ok()) << name << ": " << first.error();
    // Written straight from the model and not through save_track, so neither its normalising nor
    // its clock can hide a difference. The second text is compared with the first and not with the
    // fixture, because the first read may repair the file.
    std::string once = json::write_pretty(track_to_json(first.value()));
    auto second = parse_track_text(once);
    ASSERT_TRUE(second.ok()) << name << ": " << second.error();
    EXPECT_EQ(json::write_pretty(track_to_json(second.value())), once) << name;
  }
}

// What the track writer decides: which numbers are integers and which floats.
TEST(TrackWriter, IntegerAndFloatForms) {
  Track t = golden_track();
  // Set by hand because track_to_json writes the model as it stands; only the save fills in the
  // time and the version.
  t.savedAt = 1765780212000;
  t.version = 13;
  json::Value doc = track_to_json(t);
  // These references, and the pointers in the table below, lead into `doc`, which has to outlive
  // them.
  const json::Value& sim = *doc.find("sim");
  const json::Value& gate = doc.find("gates")->items[0];
  const json::Value& sample = doc.find("samples")->find("g1")->items[0];
  // Sizes, the version and the discriminator's counts appear as integers. Other whole numbers
  // carry ".0", even confirmFrames, which the model holds as an unsigned integer.
  struct Case {
    const char* what;
    const json::Value* v;
    const char* text;
  } cases[] = {
      {"sim.cols", sim.find("cols"), "24"},
      {"sim.confirmFrames", sim.find("confirmFrames"), "2.0"},
      {"sim.learnSideMaxFrames", sim.find("learnSideMaxFrames"), "40.0"},
      {"sim.maxCrossMs", sim.find("maxCrossMs"), "1500.0"},
      {"sim.crossOffsetMs", sim.find("crossOffsetMs"), "0.0"},
      {"sim.eventPeak", sim.find("eventPeak"), "\"lead\""},
      {"sim.confirmContinuous", sim.find("confirmContinuous"), "true"},
      {"savedAt", doc.find("savedAt"), "1765780212000.0"},
      {"version", doc.find("version"), "13"},
      {"learnGapSeconds", doc.find("learnGapSeconds"), "0.34"},
      {"gate.sim.confirmFrames", gate.find("sim")->find("confirmFrames"), "3.0"},
      {"gate.sim.eventPeak", gate.find("sim")->find("eventPeak"), "\"cross\""},
      {"discriminator.positives", gate.find("discriminator")->find("positives"), "40"},
      {"discriminator.threshold", gate.find("discriminator")->find("threshold"), "-0.5"},
      {"signature.cols", sample.find("signature")->find("cols"), "4"},
      {"signature.gray[3]", &sample.find("signature")->find("gray")->items[3], "2.0"},
      {"signature.gray[4]", &sample.find("signature")->find("gray")->items[4], "-0.0"},
      {"sample.setIndex", sample.find("setIndex"), "0.0"},
      {"sample.mediaTime", sample.find("mediaTime"), "12.5"},
  };
  for (const auto& c : cases) {
    // Stops the test before a missing key is dereferenced; `what` tells which row failed.
    ASSERT_NE(c.v, nullptr) << c.what;
    EXPECT_EQ(json::write_pretty(*c.v), c.text) << c.what;
  }
}

TEST(TrackWriter, KeySetsAndOptionalFields) {
  Track t = golden_track();
  json::Value doc = track_to_json(t);
  EXPECT_EQ(doc.find("aspect"), nullptr);  // unset and written as is; save supplies 16:9
  // The reader knows thirteen keys at the root; without aspect twelve remain.
  EXPECT_EQ(doc.members.size(), 12u);
  // The 26 per-gate parameters plus the six that SimParams adds.
  EXPECT_EQ(track_sim_json(t).members.size(), 32u);
  EXPECT_EQ(gate_params_to_json(t.gates[0].sim).members.size(), 26u);
  EXPECT_EQ(gate_params_to_json(t.gates[0].sim).find("cols"), nullptr);

  const json::Value& bare = doc.find("samples")->find("g1")->items[1];
  EXPECT_EQ(bare.members.size(), 3u);  // phase, setIndex, signature: absent fields are left out
  EXPECT_EQ(bare.find("mediaTime"), nullptr);
  const json::Value& plain_mark = doc.find("crossMarks")->find("g1")->items[1];
  EXPECT_EQ(plain_mark.find("setIndex"), nullptr);
  EXPECT_EQ(plain_mark.members.size(), 2u);
  EXPECT_TRUE(doc.find("crossMarks")->find("g2")->is_array());  // an empty list stays as []
  EXPECT_EQ(doc.find("gates")->items[1].find("discriminator"), nullptr);

  // The key has to vanish and not turn into null: the reader takes a null roi as the full frame,
  // not as automatic framing.
  t.roi.reset();
  EXPECT_EQ(track_to_json(t).find("roi"), nullptr);
}

TEST(NormalizeGates, OnlyTheFirstMayBeBothAndOneIsEnabled) {
  std::vector<Gate> gates(3);
  for (auto& g : gates) {
    g.kind = GateKind::both;
    g.enabled = false;
  }
  normalize_gates(gates);
  EXPECT_EQ(gates[0].kind, GateKind::both);
  EXPECT_TRUE(gates[0].enabled);
  EXPECT_EQ(gates[1].kind, GateKind::middle);
  EXPECT_EQ(gates[2].kind, GateKind::middle);
  EXPECT_FALSE(gates[1].enabled);

  // One enabled gate is enough, so the disabled first gate must stay off.
  std::vector<Gate> one_enabled(2);
  one_enabled[0].enabled = false;
  one_enabled[1].enabled = true;
  normalize_gates(one_enabled);
  EXPECT_FALSE(one_enabled[0].enabled);

  // An empty list has no first gate to switch on and must come back unchanged.
  std::vector<Gate> none;
  normalize_gates(none);
  EXPECT_TRUE(none.empty());
}

TEST(JudgeParams, TrackCommonValuesWithTheGatesOwn) {
  Track t = golden_track();
  // Moved away from the default 800, so the check below can only pass if the track's value is
  // copied.
  t.sim.cooldownMs = 900;
  JudgeParams p = judge_params(t, t.gates[0]);
  EXPECT_EQ(p.cols, 24u);
  EXPECT_EQ(p.maxCrossMs, 1500);
  EXPECT_EQ(p.cooldownMs, 900);
  EXPECT_EQ(p.crossThreshold, 0.62);  // the gate's, not the track's 0.55
  EXPECT_EQ(p.confirmFrames, 3u);
  EXPECT_TRUE(p.eventPeak);
  // golden_track() never sets this one, so it shows a built-in default passing through the gate.
  EXPECT_EQ(p.temporalSideLead, 0.015);
}

}  // namespace
}  // namespace qx
