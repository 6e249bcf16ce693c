#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "track/track_file.h"

namespace qx {
namespace {

// The build must define QX_TRACK_FIXTURES as the fixture folder's path, without a trailing slash,
// as load_fixture adds one.
const std::string kFixtures = QX_TRACK_FIXTURES;

// A failed load is recorded and an empty Track returned, so the calling test goes on; its ASSERT
// on a list size should come before it indexes that list.
Track load_fixture(const std::string& name) {
  auto r = load_track(kFixtures + "/" + name);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Track{};
}

Track parse_ok(const std::string& text) {
  auto r = parse_track_text(text);
  EXPECT_TRUE(r.ok()) << r.error() << "\n" << text;
  return r.ok() ? r.value() : Track{};
}

// A one-gate document with `gate_extra` members in the gate and `root_extra`
// members at the top level.
std::string doc(const std::string& gate_extra, const std::string& root_extra = "") {
  // The comma is added only when there is something to follow it, so doc("") gives {"gates":
  // [{"id": "g"}]}, which reads as a track with one gate.
  std::string gate = R"({"id": "g")" + (gate_extra.empty() ? "" : ", " + gate_extra) + "}";
  return R"({"gates": [)" + gate + "]" + (root_extra.empty() ? "" : ", " + root_extra) + "}";
}

std::string mark(double t, const std::string& extra) {
  // std::to_string writes six decimals, so 1 becomes 1.000000, still a valid JSON number. The
  // signature is there because samples without one are dropped, and extra supplies the source and
  // set members under test.
  return R"({"mediaTime": )" + std::to_string(t) + R"(, "signature": {"gray": [1]})" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(TrackReader, OldTrackJsonFile) {
  Track t = load_fixture("old_format.track.json");
  EXPECT_EQ(t.name, "老赛道");
  EXPECT_EQ(t.version, 7u);  // read as written; saving makes it 13
  EXPECT_EQ(t.savedAt, 1700000000123.0);
  EXPECT_EQ(t.sim.cols, 31u);  // fraction dropped, not rounded
  EXPECT_EQ(t.sim.crossThreshold, 0.6);
  EXPECT_EQ(t.sim.maxCrossMs, 1500.5);  // clamped, never rounded
  EXPECT_EQ(t.sim.learnSideMaxFrames, 13);
  EXPECT_FALSE(t.sim.eventPeak);  // "Cross" is not "cross"
  EXPECT_FALSE(t.aspect);
  EXPECT_FALSE(t.roi);
  EXPECT_EQ(t.learnGapSeconds, 0.3);

  ASSERT_EQ(t.gates.size(), 3u);  // the gate with a number id is skipped
  EXPECT_EQ(t.gates[0].label, "g1");
  EXPECT_EQ(t.gates[0].kind, GateKind::both);
  EXPECT_TRUE(t.gates[0].enabled);  // none enabled: the first is
  EXPECT_EQ(t.gates[1].label, "g2");  // empty label: the id
  EXPECT_EQ(t.gates[1].kind, GateKind::middle);  // a later both
  EXPECT_FALSE(t.gates[1].enabled);
  EXPECT_EQ(t.gates[2].label, "终点");
  EXPECT_FALSE(t.gates[2].enabled);  // "true" as text is no flag
  ASSERT_EQ(t.gates[0].signatures.cross.size(), 1u);
  EXPECT_EQ(t.gates[0].signatures.cross[0].cols, 4u);
  EXPECT_EQ(t.gates[0].signatures.cross[0].gray[11], 8);  // clamped to 8
  EXPECT_EQ(t.gates[1].sim.crossThreshold, 0.55);

  ASSERT_EQ(t.samples.size(), 1u);  // "g2": [] is not kept
  ASSERT_EQ(t.samples["g1"].size(), 1u);  // "Cross" is no phase
  EXPECT_EQ(t.samples["g1"][0].setIndex, 3);
  EXPECT_EQ(t.samples["g1"][0].gapSeconds, 0.3);
  EXPECT_EQ(t.samples["g1"][0].signature.cols, 32u);
  EXPECT_EQ(t.samples["g1"][0].signature.rows, 18u);

  const auto& marks = t.crossMarks["g1"];
  ASSERT_EQ(marks.size(), 2u);  // negative time skipped
  for (const auto& m : marks) {
    EXPECT_EQ(m.cacheId, "0123456789abcdef");  // legacy cache file name taken apart
    EXPECT_EQ(m.videoName, "run1.mp4");
    // Both marks have the same cache id, so they count as one source and share the first set.
    EXPECT_EQ(m.setIndex, 0);
  }
  EXPECT_EQ(marks[0].mediaTime, 1.25);
  EXPECT_EQ(marks[1].mediaTime, 3.5);
}

// A text that reads as a decimal number is treated like the number and then clamped; one that does
// not, or that gives no finite value, leaves the default. The conversion goes one way: true and
// false count as 1 and 0 where a number is wanted, but numbers and texts are not accepted as
// flags.
TEST(TrackReader, TextNumbersFlagsAndRanges) {
  Track t = load_fixture("text_numbers.race");
  EXPECT_EQ(t.version, 12u);
  EXPECT_EQ(t.savedAt, 1.5);
  EXPECT_EQ(t.learnGapSeconds, 0.5);
  const GateParams& p = t.gates[0].sim;
  EXPECT_EQ(p.crossThreshold, 0.8);
  EXPECT_EQ(p.leadMargin, 0.1);
  EXPECT_EQ(p.beforeCeiling, 1);       // "1e400" overflows: default
  EXPECT_EQ(p.afterCeiling, 1);        // "inf" parses but is not finite
  EXPECT_EQ(p.exitMargin, 0.04);       // "nan"
  EXPECT_EQ(p.crossOffsetMs, 12.5);    // whole in the table, yet not rounded
  EXPECT_EQ(p.confirmFrames, 5u);      // "5."
  EXPECT_EQ(p.confirmWindowMs, 500);   // ".5e3"
  EXPECT_EQ(p.sequenceWindowMs, 600);  // hex is no decimal number
  EXPECT_EQ(p.seqBeforeFrames, 3u);    // empty text
  // The smallest allowed value is 50, so 1 is raised to it instead of being replaced by the
  // default 200.
  EXPECT_EQ(p.seqCloseMs, 50);         // true is 1, clamped up
  EXPECT_EQ(p.seqPeakDrop, 0);         // false is 0
  EXPECT_EQ(p.temporalWindowMs, 2500);
  EXPECT_EQ(p.minCrossMs, 0);          // "1e-400" underflows to 0, a finite number
  EXPECT_FALSE(p.sequenceMode);        // a text is no flag
  EXPECT_TRUE(p.confirmContinuous);    // a number is no flag
  EXPECT_EQ(p.competeMargin, 0);       // non-ASCII digits are not digits
  EXPECT_EQ(p.seqCrossThreshold, 0.6); // decimal comma
  EXPECT_EQ(p.temporalSideLead, 0.02); // Unicode white space trimmed
  EXPECT_TRUE(p.eventPeak);
}

TEST(TrackReader, HugeNumbersTakeTheirDefaultsAndRepeatedKeysTheLastValue) {
  Track t = load_fixture("huge_numbers.race");
  EXPECT_EQ(t.version, 13u);
  EXPECT_EQ(t.savedAt, 0);
  EXPECT_EQ(t.learnGapSeconds, 0.3);
  EXPECT_EQ(t.sim.cols, 32u);
  EXPECT_EQ(t.sim.crossThreshold, 0.55);
  EXPECT_EQ(t.sim.cooldownMs, 800);
  EXPECT_EQ(t.sim.maxCrossMs, 100);  // 1e-400 is 0, clamped
  // at() throws on an empty list, which the test framework reports as a failure, where [] would be
  // undefined.
  const Signature& s = t.gates[0].signatures.cross.at(0);
  EXPECT_EQ(s.cols, 32u);
  EXPECT_EQ(s.rows, 18u);
  EXPECT_EQ(s.gray, (std::vector<double>{0, 0, 0, 8}));
  EXPECT_FALSE(s.spread);
  EXPECT_EQ(t.gates[0].sim.crossThreshold, 0.9);
  ASSERT_EQ(t.samples["a"].size(), 1u);
  EXPECT_EQ(t.samples["a"][0].phase, Phase::after);
  EXPECT_FALSE(t.samples["a"][0].mediaTime);
}

TEST(TrackReader, SignatureShapesAreNotCheckedAgainstGrayLength) {
  Track t = load_fixture("mismatched_gray.race");
  const TemplateSet& sigs = t.gates[0].signatures;
  ASSERT_EQ(sigs.before.size(), 1u);  // empty or missing gray, or no object: skipped
  EXPECT_EQ(sigs.before[0].cols, 24u);
  EXPECT_EQ(sigs.before[0].rows, 24u);
  // Ten values stand against 24 x 24 = 576 cells. Code that uses a signature must therefore check
  // the gray length itself before it indexes by cols and rows.
  EXPECT_EQ(sigs.before[0].gray.size(), 10u);
  ASSERT_EQ(sigs.cross.size(), 1u);
  EXPECT_EQ(sigs.cross[0].cols, 4u);
  EXPECT_EQ(sigs.cross[0].rows, 96u);
  EXPECT_EQ(sigs.cross[0].gray, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(sigs.after[0].cols, 5u);  // 4.5 rounds away from zero
  EXPECT_EQ(sigs.after[0].rows, 3u);
}

TEST(TrackReader, RegionsAndDiscriminators) {
  Track t = load_fixture("null_roi.race");
  ASSERT_TRUE(t.roi);
  EXPECT_EQ(t.roi->x, 0);
  EXPECT_EQ(t.roi->w, 1);
  EXPECT_EQ(t.roi->h, 1);
  ASSERT_TRUE(t.gates[0].discriminator);
  const Discriminator& d = *t.gates[0].discriminator;
  // The expected weights show two rules: four decimals are kept, and the size is limited to 50 in
  // either direction.
  EXPECT_EQ(d.weights[0], 0.1235);
  EXPECT_EQ(d.weights[1], 50);
  EXPECT_EQ(d.weights[2], -50);
  EXPECT_EQ(d.weights[11], 0.0001);
  EXPECT_EQ(d.positives, 13u);
  EXPECT_EQ(d.negatives, 0u);
  EXPECT_EQ(d.auc, 0.5);
  ASSERT_TRUE(d.roi);  // "roi": null still gives a region
  EXPECT_EQ(d.roi->w, 1);
  EXPECT_FALSE(t.gates[1].discriminator);  // weight count does not match
  EXPECT_FALSE(t.gates[2].discriminator);  // cols below 4
  ASSERT_TRUE(t.gates[3].discriminator);
  const Roi& r = *t.gates[3].discriminator->roi;
  EXPECT_EQ(r.x, 0.5);
  // The width gives way and not the position: x stays at 0.5 and w becomes 1 - 0.5. The same holds
  // for y at 0.98, which leaves a height of 0.02.
  EXPECT_EQ(r.w, 0.5);  // cut at the right edge
  EXPECT_EQ(r.y, 0.98);
  EXPECT_EQ(r.h, 0.02);
  EXPECT_FALSE(t.gates[3].discriminator->roi->x + r.w > 1);

  // A document without the key has no region at all, unlike one where a region is given but empty.
  Track no_roi = parse_ok(doc(""));
  EXPECT_FALSE(no_roi.roi);
}

// Two failures are told apart: text that is not JSON, and valid JSON in which no gate can be read.
// The second covers a wrong top-level type, a gates value that is no list, and gates whose id is
// not a text. With a repeated gates key the last one counts, so an empty list after a good one
// also fails.
TEST(TrackReader, Failures) {
  struct Case {
    std::string text;
    std::string message_prefix;
  } cases[] = {
      {"", "赛道文件不是合法 JSON："},
      {"not json", "赛道文件不是合法 JSON："},
      {R"({"gates": [)", "赛道文件不是合法 JSON："},
      {R"({"gates": []} trailing)", "赛道文件不是合法 JSON："},
      {R"([{"id": "g"}])", "赛道文件里解析不出任何门：文件可能已经损坏"},
      {R"({"gates": [{"id": 7}]})", "赛道文件里解析不出任何门：文件可能已经损坏"},
      {R"({"gates": {"id": "g"}})", "赛道文件里解析不出任何门：文件可能已经损坏"},
      {R"({"gates": [{"id": "g"}], "gates": []})", "赛道文件里解析不出任何门：文件可能已经损坏"},
      {R"({})", "赛道文件里解析不出任何门：文件可能已经损坏"},
  };
  for (const auto& c : cases) {
    auto r = parse_track_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // rfind with position 0 can match only at the start, so this is a prefix test; the parser's
    // own detail follows the prefix and is left open.
    EXPECT_EQ(r.error().rfind(c.message_prefix, 0), 0u) << r.error();
  }
  auto where = parse_track_text("{\n  \"名\": [,]}");
  EXPECT_EQ(where.error(), "赛道文件不是合法 JSON：expected a value at line 2 column 9");
  auto damaged = load_track(kFixtures + "/damaged.race");
  ASSERT_FALSE(damaged.ok());
  // A file that can be read but not parsed gets the same prefix as plain text, without its path.
  EXPECT_EQ(damaged.error().rfind("赛道文件不是合法 JSON：", 0), 0u);
}

TEST(TrackReader, UnreadableFiles) {
  auto missing = load_track("/nonexistent-folder/x.race");
  ASSERT_FALSE(missing.ok());
  // The part after the colon is the system's own error text, so the expected wording depends on
  // the platform.
  EXPECT_EQ(missing.error(), "读不到赛道文件 /nonexistent-folder/x.race：No such file or directory");

  auto folder = load_track(kFixtures);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "读不到赛道文件 " + kFixtures + "：Is a directory");

  // The process id in the folder name keeps test runs at the same time from sharing it.
  auto dir = std::filesystem::temp_directory_path() / ("qx_track_read_utf8_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "bad.race").string();
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before load_track opens it. The byte 0xFF cannot occur in UTF-8.
  std::ofstream(path, std::ios::binary) << "{\"gates\": [{\"id\": \"\xFF\"}]}";
  auto bad = load_track(path);
  ASSERT_FALSE(bad.ok());
  // Bad encoding is reported as an unreadable file with its path, not as a JSON error.
  EXPECT_EQ(bad.error().rfind("读不到赛道文件 " + path + "：", 0), 0u);
  std::filesystem::remove_all(dir);
}

// Separates a value of the wrong type from one out of range. Null, a list, or a sim that is no
// object gives the default 0.55, while 5 and -5 are moved to the limits 0.98 and 0.1.
TEST(TrackReader, GateParamsFromSim) {
  struct Case {
    std::string sim;
    double crossThreshold;
  } cases[] = {
      {R"({"crossThreshold": null})", 0.55},
      {R"({"crossThreshold": "0.8"})", 0.8},
      {R"({"crossThreshold": 5})", 0.98},
      {R"({"crossThreshold": -5})", 0.1},
      {R"({"crossThreshold": [0.7]})", 0.55},
      {R"("not an object")", 0.55},
  };
  for (const auto& c : cases) {
    Track t = parse_ok(doc(R"("sim": )" + c.sim));
    EXPECT_EQ(t.gates[0].sim.crossThreshold, c.crossThreshold) << c.sim;
  }
  Track t = parse_ok(doc(R"("sim": {"confirmFrames": 2.5, "seqCrossFrames": 0, "crossOffsetMs": -700})"));
  // Gate counts are rounded, 2.5 to 3, whereas the old-file test has the track's cols dropping its
  // fraction.
  EXPECT_EQ(t.gates[0].sim.confirmFrames, 3u);
  EXPECT_EQ(t.gates[0].sim.seqCrossFrames, 1u);
  EXPECT_EQ(t.gates[0].sim.crossOffsetMs, -500);
}

// The version is rounded and kept within 1 to 999, and a missing one reads as 13. savedAt is kept
// between 0 and 2^53 - 1, the largest whole number below which doubles have no gaps. The learn gap
// goes to the nearest tenth within 0.1 to 1, so 0.26 gives 0.3 and 0.04 gives 0.1.
TEST(TrackReader, TopLevelFields) {
  struct Case {
    std::string root;
    uint32_t version;
    double savedAt;
    double gap;
  } cases[] = {
      {R"("version": 12.5, "savedAt": 1.5)", 13, 1.5, 0.3},
      {R"("version": 0, "savedAt": -5)", 1, 0, 0.3},
      {R"("version": 5000, "savedAt": 1e20)", 999, 9007199254740991.0, 0.3},
      {R"("learnGapSeconds": 0.26)", 13, 0, 0.3},
      {R"("learnGapSeconds": 0.04)", 13, 0, 0.1},
      {R"("learnGapSeconds": 7)", 13, 0, 1},
      {R"("learnGapSeconds": 0.45)", 13, 0, 0.5},
  };
  for (const auto& c : cases) {
    Track t = parse_ok(doc("", c.root));
    EXPECT_EQ(t.version, c.version) << c.root;
    EXPECT_EQ(t.savedAt, c.savedAt) << c.root;
    EXPECT_EQ(t.learnGapSeconds, c.gap) << c.root;
  }
  Track t = parse_ok(doc("", R"("aspect": "4:3", "gateOrder": "free", "dualAspect": true, "name": 5)"));
  EXPECT_EQ(t.aspect, Aspect::ratio_4_3);
  EXPECT_EQ(t.gateOrder, GateOrder::free);
  EXPECT_TRUE(t.dualAspect);
  EXPECT_FALSE(t.timingGatePriority);
  EXPECT_EQ(t.name, "");
  // Words must match exactly, including case. An unknown aspect leaves the field unset, while an
  // unknown gate order becomes strict.
  Track u = parse_ok(doc("", R"("aspect": "16:10", "gateOrder": "Free")"));
  EXPECT_FALSE(u.aspect);
  EXPECT_EQ(u.gateOrder, GateOrder::strict);
  EXPECT_EQ(u.sim.cols, 32u);
}

TEST(TrackReader, GateListInvariants) {
  Track t = parse_ok(R"({"gates": [{"id": "a", "kind": "start"}, {"id": "b", "kind": "both", "enabled": true},
                                    {"id": "", "label": 5, "kind": "BOTH"}, {"id": "a", "label": "again"}]})");
  ASSERT_EQ(t.gates.size(), 4u);
  EXPECT_EQ(t.gates[0].kind, GateKind::start);
  EXPECT_FALSE(t.gates[0].enabled);  // one is enabled, so nothing is repaired
  // Only the first gate can be both start and finish; a later one marked so is read as a middle
  // gate.
  EXPECT_EQ(t.gates[1].kind, GateKind::middle);
  EXPECT_EQ(t.gates[2].label, "");  // a non-text label falls back to the (empty) id
  EXPECT_EQ(t.gates[2].kind, GateKind::middle);
  // Compares addresses, since the two gates share the id and a comparison by id could not tell
  // which one was found.
  EXPECT_EQ(find_gate(t, "a"), &t.gates[0]);  // duplicates allowed; lookups take the first
}

TEST(TrackReader, SampleFields) {
  Track t = parse_ok(doc("", R"("samples": {"x": [
      {"phase": "before", "setIndex": 2.6, "signature": {"gray": [1]}, "thumb": "data:image/jpeg;base64,AA",
       "videoId": "", "videoPath": "/v/a.mp4", "cacheId": "abc_DEF-1", "mediaTime": -3, "gapSeconds": 0.04},
      {"phase": "after", "setIndex": 5000, "signature": {"gray": [1]}, "thumb": "DATA:image/png",
       "videoId": 3, "cacheId": "bad id", "gapSeconds": "x"},
      {"phase": "cross", "signature": {"gray": [1]}, "cacheId": ""},
      {"phase": "cross"}
    ], "y": "not a list"})"));
  // The pool "x" is kept although the document's one gate is "g": a pool needs no matching gate.
  // "y" is dropped because it is not a list.
  ASSERT_EQ(t.samples.size(), 1u);
  const auto& pool = t.samples["x"];
  // The fourth entry has no signature and is dropped; faults in the optional members of the others
  // cost just that member.
  ASSERT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool[0].setIndex, 3);
  EXPECT_EQ(pool[0].thumb, "data:image/jpeg;base64,AA");
  EXPECT_EQ(pool[0].videoId, "");  // an empty text is a text
  EXPECT_EQ(pool[0].cacheId, "abc_DEF-1");
  EXPECT_EQ(pool[0].mediaTime, -3);  // no range
  // The gap follows the same tenths and limits as the track's own, so 0.04 is raised to 0.1.
  EXPECT_EQ(pool[0].gapSeconds, 0.1);
  EXPECT_EQ(pool[1].setIndex, 999);
  EXPECT_FALSE(pool[1].thumb);
  EXPECT_FALSE(pool[1].videoId);
  EXPECT_FALSE(pool[1].cacheId);
  EXPECT_FALSE(pool[1].gapSeconds);
  // An empty cache id is refused, although an empty videoId above is kept as given.
  EXPECT_FALSE(pool[2].cacheId);
  // The letters are allowed ones, so it is the length of 65 that makes this id unusable.
  std::string long_id(65, 'a');
  Track u = parse_ok(doc("", R"("samples": {"x": [{"phase": "cross", "signature": {"gray": [1]}, "cacheId": ")" +
                                 long_id + R"("}]})"));
  EXPECT_FALSE(u.samples["x"][0].cacheId);
}

// Sources are ordered by the smallest set among their marks and then numbered from 0. Here bbbb
// has 2 and aaaa has min(4, 9) = 4, so bbbb becomes set 0 and both aaaa marks become set 1.
TEST(TrackReader, MarkSetsAreRepairedPerSourceVideo) {
  // Two marks of one video with sets 4 and 9 become one set; another video
  // with set 2 comes first.
  Track t = parse_ok(doc("", R"("crossMarks": {"g": [)" +
                                 mark(5, R"("cacheId": "aaaa", "setIndex": 4)") + "," +
                                 mark(1, R"("cacheId": "aaaa", "setIndex": 9)") + "," +
                                 mark(7, R"("cacheId": "bbbb", "setIndex": 2)") + "]}"));
  const auto& m = t.crossMarks["g"];
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(*m[0].cacheId, "bbbb");
  EXPECT_EQ(m[0].setIndex, 0);
  EXPECT_EQ(m[1].setIndex, 1);
  EXPECT_EQ(m[1].mediaTime, 1);  // sorted by time within the set
  EXPECT_EQ(m[2].setIndex, 1);
  EXPECT_EQ(m[2].mediaTime, 5);

  // Marks without a whole set join their source's set or open the next one;
  // equal smallest sets are ordered by the key text.
  Track u = parse_ok(doc("", R"("crossMarks": {"g": [)" +
                                 mark(1, R"("videoName": "b.mp4", "setIndex": 2.5)") + "," +
                                 mark(2, R"("videoPath": "/V/A.mp4", "setIndex": 3)") + "," +
                                 mark(3, R"("videoPath": "/v/a.MP4")") + "," + mark(4, "") + "]}"));
  const auto& n = u.crossMarks["g"];
  ASSERT_EQ(n.size(), 4u);
  // path:/v/a.mp4 had set 3 (both case forms), name:b.mp4 got 4, unknown got 5.
  EXPECT_EQ(mark_source_key(n[0]), "path:/v/a.mp4");
  EXPECT_EQ(n[0].setIndex, 0);
  // This mark came without a set and joined the source whose path differs just in case. The
  // numbers 3, 4 and 5 are then closed up to 0, 1 and 2.
  EXPECT_EQ(n[1].setIndex, 0);
  EXPECT_EQ(*n[2].videoName, "b.mp4");
  EXPECT_EQ(n[2].setIndex, 1);
  EXPECT_FALSE(n[3].videoName);
  EXPECT_EQ(n[3].setIndex, 2);

  Track w = parse_ok(doc("", R"("crossMarks": {"g": [)" + mark(1, R"("videoName": "z", "setIndex": 0)") + "," +
                                 mark(2, R"("videoName": "a", "setIndex": 0)") + "]}"));
  // Both sources have smallest set 0: "name:a" sorts first.
  EXPECT_EQ(*w.crossMarks["g"][0].videoName, "a");
  EXPECT_EQ(w.crossMarks["g"][0].setIndex, 0);
  EXPECT_EQ(w.crossMarks["g"][1].setIndex, 1);
}

// Old files put the cache file's name where the video's name belongs. Such a name, 16 lower-case
// hex digits and ".mp4", is split only if no cache id is given and the path ends in a different
// file name: the digits become the cache id and the path's last part the video name. Capital
// letters, a path ending in a separator, or a path that repeats the cache name leave things as
// they are.
TEST(TrackReader, LegacyCacheNamesInMarks) {
  struct Case {
    std::string fields;
    std::optional<std::string> cacheId;
    std::string videoName;
  } cases[] = {
      {R"("videoName": "0123456789abcdef.mp4", "videoPath": "D:\\race\\heat2.mp4")", "0123456789abcdef",
       "heat2.mp4"},
      {R"("videoName": "0123456789abcdef.mp4", "videoPath": "/race/heat2.mp4")", "0123456789abcdef", "heat2.mp4"},
      {R"("videoName": "0123456789ABCDEF.mp4", "videoPath": "D:\\race\\heat2.mp4")", std::nullopt,
       "0123456789ABCDEF.mp4"},
      {R"("videoName": "0123456789abcdef.MP4", "videoPath": "D:\\race\\heat2.mp4")", std::nullopt,
       "0123456789abcdef.MP4"},
      {R"("videoName": "0123456789abcdef.mp4", "videoPath": "D:\\race\\")", std::nullopt, "0123456789abcdef.mp4"},
      {R"("videoName": "0123456789abcdef.mp4", "videoPath": "0123456789abcdef.mp4")", std::nullopt,
       "0123456789abcdef.mp4"},
      {R"("videoName": "0123456789abcdef.mp4", "videoPath": "/a.mp4", "cacheId": "keep")", "keep",
       "0123456789abcdef.mp4"},
      {R"("videoId": "0123456789abcdef.mp4", "videoPath": "/a.mp4")", "0123456789abcdef", "a.mp4"},
      {R"("videoName": 5, "videoId": "old.mp4")", std::nullopt, "old.mp4"},
  };
  for (const auto& c : cases) {
    Track t = parse_ok(doc("", R"("crossMarks": {"g": [)" + mark(1, c.fields) + "]}"));
    const CrossMark& m = t.crossMarks["g"].at(0);
    EXPECT_EQ(m.cacheId, c.cacheId) << c.fields;
    // An unset name compares as empty, so a case that expects a name also fails when there is
    // none.
    EXPECT_EQ(m.videoName.value_or(""), c.videoName) << c.fields;
  }
}

// The fields are filled from the weakest to the strongest, and the earlier ones stay set, so each
// step shows the new field winning: cache id over path, path over name. The order of the
// assignments is therefore part of the test. Paths are lower-cased, also beyond ASCII, while their
// separators stay; names keep their case.
TEST(TrackReader, MarkSourceKeys) {
  CrossMark m;
  EXPECT_EQ(mark_source_key(m), "unknown");
  m.videoName = "Run.mp4";
  EXPECT_EQ(mark_source_key(m), "name:Run.mp4");
  m.videoPath = "";
  EXPECT_EQ(mark_source_key(m), "path:");  // present but empty still counts
  m.videoPath = "C:\\Videos\\ÄRGER.MP4";
  EXPECT_EQ(mark_source_key(m), "path:c:\\videos\\ärger.mp4");
  m.cacheId = "00ff";
  EXPECT_EQ(mark_source_key(m), "cache:00ff");
}

// The reader takes the number lists (the sample grids, the discriminator's
// weights) on a quicker road than the rest; the track must be the one the
// plain value tree gives, the forms the quick road does not take included.
TEST(TrackReader, NumberListsReadAsThePlainTreeGives) {
  std::vector<std::string> texts;
  for (const char* name : {"golden.race", "damaged.race", "huge_numbers.race", "mismatched_gray.race",
                           "null_roi.race", "old_format.track.json", "text_numbers.race"}) {
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string disc = R"("discriminator": {"cols": 4, "rows": 3, "threshold": 1, "weights": )";
  texts.push_back(doc(R"("signatures": {"cross": [{"gray": [1, -9, 1e400, 0.25]}, {"gray": [1, "2", null]}, )"
                      R"({"gray": [2, [3]]}, {"gray": []}, {"gray": [-0.0]}], "before": [1, 2], "after": [[1]]})"));
  texts.push_back(doc(disc + R"([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 60.123456789]})"));
  texts.push_back(doc(disc + R"([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "12"]})"));
  texts.push_back(doc(disc + R"([1, 2, 3]})"));
  texts.push_back(R"({"gates": [1, 2], "samples": {"g": [1, 2]}, "crossMarks": {"g": [3]}})");
  texts.push_back(doc("", R"("samples": {"g": [{"phase": "cross", "signature": {"gray": [0.5, 9]}}, 4]})"));
  for (const auto& text : texts) {
    json::ParseResult tree = json::parse(text);
    std::optional<Track> plain = tree.ok ? track_from_json(tree.value) : std::nullopt;
    auto quick = parse_track_text(text);
    ASSERT_EQ(quick.ok(), plain.has_value()) << text.substr(0, 80);
    if (plain) {
      EXPECT_EQ(json::write_pretty(track_to_json(quick.value())), json::write_pretty(track_to_json(*plain)))
          << text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace qx
