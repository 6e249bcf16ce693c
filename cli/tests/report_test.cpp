/*
 * Pins the exact text and values that the command line's gate selection, time parsing and report
 * formatting helpers produce. Many tests are tables of an input and its wanted output, looped over
 * with the input added to the failure message. The gate tests share one three-gate track and a
 * helper that flattens success and failure into a string, so one table covers both. The tests pass
 * no state to each other, though the size and time test sets the process's time zone and leaves it
 * so.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "cli/judging_text.h"
#include "cli/option_parse.h"
#include "cli/report.h"

namespace qx {
namespace {

// The labels are chosen for partial matching: 点 occurs in the first and last, 门 only in the
// second. Changing one alters which cases are ambiguous.
Track three_gates() {
  Track t;
  const char* labels[] = {"起点", "门2", "终点"};
  const char* ids[] = {"g1", "g2", "g3"};
  for (int i = 0; i < 3; ++i) {
    Gate g;
    g.id = ids[i];
    g.label = labels[i];
    t.gates.push_back(g);
  }
  return t;
}

// Gives the error text, or the zero-based indexes joined by commas, such as "0,1,2" for all three
// gates.
std::string selection(const Track& t, const std::string& text) {
  Result<std::vector<size_t>> r = select_gates(t, text);
  if (!r) return r.error();
  std::string out;
  for (size_t i : *r) out += (out.empty() ? "" : ",") + std::to_string(i);
  return out;
}

// Typed numbers count from 1 but results from 0, so "2" gives "1". The twenty-digit number exceeds
// 64 bits and must end as not found, not wrap round to a real gate.
TEST(SelectGates, NumberNameIdAndPartStages) {
  const Track t = three_gates();
  const std::string none = "。现有：1.起点、2.门2、3.终点";
  const std::pair<std::string, std::string> cases[] = {
      {"2", "1"},
      {"+3", "2"},
      {"G3", "2"},                    // by id, any case
      {"终点", "2"},                  // by label
      {"门", "1"},                    // one label contains it
      {"点", "找不到门「点」" + none},  // two labels contain it
      {"0", "找不到门「0」" + none},
      {"4", "找不到门「4」" + none},
      {"99999999999999999999", "找不到门「99999999999999999999」" + none},
      {"  all ", "0,1,2"},
      {"ALL", "0,1,2"},
      {"*", "0,1,2"},
      {"", "0,1,2"},
      {" nope ", "找不到门「 nope 」" + none},  // shown as given
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(selection(t, text), want) << "text " << text;
}

TEST(SelectGates, NumberStageComesFirstAndEmptyTrack) {
  Track t = three_gates();
  // Now "2" is both the first gate's label and the second gate's number; the wanted index 1 shows
  // that the number wins.
  t.gates[0].label = "2";
  EXPECT_EQ(selection(t, "2"), "1");
  EXPECT_EQ(selection(Track{}, "x"), "找不到门「x」。现有：");
}

TEST(GateFilter, AbsentOptionSelectsAll) {
  const Track t = three_gates();
  EXPECT_EQ(gate_filter({}, t)->size(), 3u);
  // With the option repeated the later value decides: 终点 is index 2, where "1" would give 0.
  OptionMap o = parse_args({"--gate", "1", "--gate", "终点"}).options;
  EXPECT_EQ(gate_filter(o, t)->front(), 2u);
}

// Colon-separated parts weigh 3600, 60 and 1, so 01:02:03.5 is 3600 + 120 + 3.5. Seconds may pass
// 59: 1:75 is 60 + 75 = 135.
TEST(ParseTime, FormsAndFailures) {
  const std::pair<std::string, double> ok[] = {{"12.5", 12.5},   {"1:12.5", 72.5}, {"01:02:03.5", 3723.5},
                                               {" 1:05 ", 65},   {"1e1", 10},      {"1:75", 135},
                                               {"-0", 0},        {"+2", 2},        {"1 : 2", 62}};
  for (const auto& [text, want] : ok) {
    Result<double> r = parse_time(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, want) << text;
  }
  // The C library's strtod would accept "inf", "nan" and "0x10", so their rejection needs its own
  // cases.
  for (std::string bad : {"", "1:", "a", "-3", "1:2:3:4", "inf", "nan", "1:-1", "0x10"}) {
    Result<double> r = parse_time(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "无法识别的时间「" + bad + "」，可用 12.5 / 1:12.5 / 01:02:03.5");
  }
}

// The two steps differ from plain rounding: 5.256 becomes 5256 ms and is cut to 05.25, while
// 59.9999 becomes 60000 ms and carries into the minute. Minutes never roll into hours.
TEST(FormatTime, RoundsToMillisecondsThenCutsHundredths) {
  const std::pair<double, std::string> cases[] = {
      {5.256, "0:05.25"},  {72.5, "1:12.50"},   {3600, "60:00.00"}, {59.999, "0:59.99"},
      {-0.0, "0:00.00"},   {-0.5, "0:00.00"},   {0, "0:00.00"},     {std::nan(""), "0:00.00"},
      {INFINITY, "0:00.00"},
      // Binary values just below the decimal ones must not lose a hundredth.
      {2.3, "0:02.30"},    {0.29, "0:00.29"},   {1.15, "0:01.15"},  {4.35, "0:04.35"},
      {59.9999, "1:00.00"}, {3599.99, "59:59.99"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(format_time(s), want) << s;
  EXPECT_EQ(format_ms(2300), "0:02.30");
  // Huge values saturate instead of overflowing.
  EXPECT_EQ(format_time(1e300).substr(0, 21), "18446744073709551615:");
}

TEST(FormatNumber, ThreeDecimalsAndWholeValues) {
  const std::pair<double, std::string> cases[] = {{3, "3"},          {-2, "-2"},        {2.5, "2.5"},
                                                  {0.125, "0.125"},  {0.1235, "0.124"}, {1.9999, "2"},
                                                  {std::nan(""), "NaN"}, {-INFINITY, "NaN"}};
  for (const auto& [x, want] : cases) EXPECT_EQ(format_number(x), want) << x;
}

TEST(JsonNumbers, IntegersFloatsAndNull) {
  auto w = [](const json::Value& v) { return json::write_pretty(v); };
  EXPECT_EQ(w(json_num(2.0)), "2");
  EXPECT_EQ(w(json_num(2.5)), "2.5");
  EXPECT_EQ(w(json_num(1e15)), json::format_float(1e15));
  EXPECT_EQ(w(json_num(-7)), "-7");
  EXPECT_EQ(w(json_num(std::nan(""))), "null");
  // Halves go upwards, not away from zero: 2.5 gives 3 but -2.5 gives -2.
  EXPECT_EQ(w(json_int(2.5)), "3");
  EXPECT_EQ(w(json_int(-2.5)), "-2");
  EXPECT_EQ(w(json_num3(0.12345)), "0.123");
  EXPECT_EQ(w(json_opt_int(std::nullopt)), "null");
  EXPECT_EQ(w(json_opt_int(-12)), "-12");
}

TEST(PercentText, DecimalsAndDash) {
  EXPECT_EQ(percent_text(0.4521, 1), "45.2%");
  EXPECT_EQ(percent_text(-0.2, 2), "-20.00%");
  // A share of -0.5 is still printed, while -0.51 already becomes the dash.
  EXPECT_EQ(percent_text(-0.5, 1), "-50.0%");
  EXPECT_EQ(percent_text(-0.51, 1), "—");
  EXPECT_EQ(percent_text(std::nan(""), 1), "—");
  EXPECT_EQ(percent_text(1, 1), "100.0%");
}

TEST(AlignRight, CountsCharactersNotBytes) {
  EXPECT_EQ(align_right("45.00%", 7), " 45.00%");
  EXPECT_EQ(align_right("123456789", 7), "123456789");
  // Two characters take six bytes in UTF-8; padding by bytes would add no blanks here.
  EXPECT_EQ(align_right("穿门", 4), "  穿门");
}

TEST(SizeAndTimeTexts, Forms) {
  EXPECT_EQ(format_size(1536), "1.5 KB");
  EXPECT_EQ(format_size(2048), "2.0 KB");
  EXPECT_EQ(format_size(900), "900 B");
  EXPECT_EQ(format_size(1048576 * 3.3), "3.3 MB");
  EXPECT_EQ(format_size(NAN), "—");
#ifdef _WIN32
  _putenv_s("TZ", "UTC");
#else
  setenv("TZ", "UTC", 1);
#endif
  // Makes the runtime reread TZ, so the local time expected below does not depend on the machine's
  // zone.
  tzset();
  EXPECT_EQ(format_saved_at(1734567890123), "2024-12-19 00:24:50");
  EXPECT_EQ(format_saved_at(0), "未知");
  EXPECT_EQ(format_saved_at(-5), "未知");
  EXPECT_EQ(format_saved_at(NAN), "未知");
  EXPECT_EQ(whole_ms_text(0.3), "300");
  EXPECT_EQ(file_name_of("C:\\videos\\race.ts"), "race.ts");
  EXPECT_EQ(file_name_of("/v/a.mp4"), "a.mp4");
  EXPECT_EQ(file_name_of("plain"), "plain");
}

TEST(IsSplitTrack, TimingGatesDecide) {
  auto gates = [](std::vector<std::pair<std::string, bool>> kinds) {
    std::vector<GateBrief> out;
    // The parsed kind is dereferenced unchecked, so the words passed in must be valid gate kinds.
    for (auto& [kind, enabled] : kinds) out.push_back({"id", "label", *gate_kind_from_word(kind), enabled});
    return out;
  };
  EXPECT_TRUE(is_split_track(gates({{"start", true}, {"middle", true}, {"finish", true}})));
  EXPECT_FALSE(is_split_track(gates({{"both", true}, {"finish", true}})));
  EXPECT_FALSE(is_split_track(gates({{"start", true}, {"middle", true}})));
  EXPECT_FALSE(is_split_track(gates({{"start", true}, {"finish", false}})));
  // A disabled gate counts neither way: the switched-off "both" does not spoil the split, just as
  // the switched-off finish above cannot complete it.
  EXPECT_TRUE(is_split_track(gates({{"both", false}, {"start", true}, {"finish", true}})));
  EXPECT_FALSE(is_split_track({}));
}

TEST(MissReasonText, PlainAndSequenceForms) {
  NearMiss m;
  m.time = 12345;
  m.cross = 0.5;
  m.lead = 0.0123;
  m.before = 0.3;
  // A negative score stands for no value and prints as a dash.
  m.after = -1;
  m.reason = "cross+lead";
  m.gap = 0.02;
  EXPECT_EQ(miss_reason_text(m),
            "最接近达标：0:12.34 · 穿门 50.0% · 领先 1.2%（进门前 30.0% / 出门 —）差在 穿门分和领先量都不够 · gap 0.020");
  // The same object goes on, so the first half of the text keeps its numbers; the sequence part is
  // appended, with 410.5 ms shown as 411.
  m.sequence = true;
  m.reason = "seq:hits";
  m.beforeHits = 2;
  m.seqBeforeFrames = 3;
  m.crossHits = 1;
  m.seqCrossFrames = 2;
  m.elapsedMs = 410.5;
  m.sequenceWindowMs = 600;
  EXPECT_EQ(miss_reason_text(m),
            "最接近达标：0:12.34 · 穿门 50.0% · 领先 1.2%（进门前 30.0% / 出门 —）差在 分数够、窗口内命中帧数不够 · gap 0.020"
            " · 顺序口径：进门前命中 2/3、穿门 1/2（窗口 411/600ms）");
  EXPECT_EQ(miss_reason_label("weird"), "weird");
  EXPECT_EQ(lane_status_label(LaneStatus::waiting), "等待下一圈起点");
}

}  // namespace
}  // namespace qx
