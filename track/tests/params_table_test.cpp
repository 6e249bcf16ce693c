/*
 * Pins the order and size of the parameter table, the defaults, and the forms a ParamValue takes
 * as text, number and JSON reading. The defaults are compared between the table and freshly built
 * GateParams and SimParams, so changing one side alone fails here. Rows are checked by index as
 * well as by name, which makes inserting or moving a row a deliberate change.
 */
#include "track/params_table.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace qx {
namespace {

TEST(ParamTable, RowsScopesAndLookup) {
  const auto& table = param_table();
  ASSERT_EQ(table.size(), 37u);
  size_t gate = 0, common = 0, field = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    switch (table[i].scope) {
      // The index bounds and the counts below work together: 26 gate rows that all lie below index
      // 26 must fill 0 to 25, which leaves 26 to 31 for the six track-common rows.
      case ParamScope::gate: ++gate; EXPECT_LT(i, 26u); break;
      case ParamScope::track_common: ++common; EXPECT_LT(i, 32u); break;
      case ParamScope::track_field: ++field; break;
    }
    // Comparing addresses also proves that names are unique, since for a repeated name find_param
    // would return the earlier row.
    EXPECT_EQ(find_param(table[i].name), &table[i]);
    EXPECT_FALSE(table[i].help.empty()) << table[i].name;
  }
  EXPECT_EQ(gate, 26u);
  EXPECT_EQ(common, 6u);
  EXPECT_EQ(field, 5u);
  EXPECT_EQ(table.front().name, "crossThreshold");
  EXPECT_EQ(table[25].name, "useLearned");
  EXPECT_EQ(table.back().name, "learnGapSeconds");
  EXPECT_EQ(find_param("crossthreshold"), nullptr);  // exact case

  size_t on_off = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (size_t i = 0; i < 26; ++i) on_off += table[i].kind == ParamKind::on_off;
  EXPECT_EQ(on_off, 6u);
}

TEST(ParamTable, DefaultsAreThoseOfNewGatesAndTracks) {
  GateParams g = default_gate_params();
  EXPECT_EQ(g.crossThreshold, 0.55);
  EXPECT_EQ(g.confirmFrames, 2u);
  EXPECT_TRUE(g.confirmContinuous);
  EXPECT_FALSE(g.eventPeak);
  EXPECT_EQ(g.temporalSideLead, 0.015);
  SimParams sim;
  EXPECT_EQ(sim.cols, 32u);
  EXPECT_EQ(sim.maxCrossMs, 1200);
  EXPECT_EQ(sim.learnSideMaxFrames, 40);
  EXPECT_EQ(sim.seqBeforeFrames, 3u);
  // Every gate and track-common row lists the default the model starts with.
  for (const auto& spec : param_table()) {
    // sim_param_value answers the number 0 for track fields, which would not equal a default such
    // as the text "strict".
    if (spec.scope == ParamScope::track_field) continue;
    // Equality covers the kind too, so a flag listed as the number 0 or 1 would fail.
    EXPECT_EQ(sim_param_value(sim, spec.name), spec.def) << spec.name;
  }
}

TEST(ParamValueText, Forms) {
  struct Case {
    ParamValue v;
    const char* text;
  } cases[] = {
      {ParamValue::of_number(150), "150"},
      {ParamValue::of_number(0.98), "0.98"},
      {ParamValue::of_number(1e15), "1000000000000000"},
      {ParamValue::of_number(-500), "-500"},
      {ParamValue::of_number(0.015), "0.015"},
      {ParamValue::of_number(2), "2"},
      {ParamValue::of_flag(true), "开"},
      {ParamValue::of_flag(false), "关"},
      {ParamValue::of_text("cross"), "cross"},
  };
  for (const auto& c : cases) EXPECT_EQ(param_value_text(c.v), c.text);
}

TEST(ParamValue, FromJsonAndAsNumber) {
  EXPECT_EQ(param_value_from_json(json::Value::from_string("0.5")), ParamValue::of_text("0.5"));
  EXPECT_EQ(param_value_from_json(json::Value::from_bool(true)), ParamValue::of_flag(true));
  EXPECT_EQ(param_value_from_json(json::Value::from_float(2.5)), ParamValue::of_number(2.5));
  EXPECT_EQ(param_value_from_json(json::Value::from_int(7)), ParamValue::of_number(7));
  EXPECT_EQ(param_value_from_json(json::Value::null_value()), ParamValue::of_number(0));
  EXPECT_EQ(param_value_from_json(json::Value::array()), ParamValue::of_number(0));
  EXPECT_EQ(param_value_number(ParamValue::of_flag(true)), 1);
  EXPECT_EQ(param_value_number(ParamValue::of_text("3")), 0);
}

TEST(TrackParamValue, ReadsSimThroughItsFileForm) {
  Track t;
  t.sim.cols = 40;
  t.sim.eventPeak = true;
  t.sim.confirmFrames = 4;
  EXPECT_EQ(track_param_value(t, "cols"), ParamValue::of_number(40));
  // The member is a bool, but its file form is a word, and the word is what comes back.
  EXPECT_EQ(track_param_value(t, "eventPeak"), ParamValue::of_text("cross"));
  EXPECT_EQ(track_param_value(t, "confirmFrames"), ParamValue::of_number(4));
  EXPECT_EQ(track_param_value(t, "sequenceMode"), ParamValue::of_flag(false));
  EXPECT_EQ(track_param_value(t, "nope"), ParamValue::of_number(0));
  EXPECT_EQ(track_param_value(t, "aspect"), ParamValue::of_number(0));  // track fields: the caller's
  EXPECT_EQ(param_help("nope"), "");
  EXPECT_EQ(param_help("cooldownMs"), "命中后多久内不再上报（毫秒）");
}

TEST(ParamRow, PaddedColumns) {
  EXPECT_EQ(param_range_text(*find_param("crossThreshold")), "0.1~0.98");
  EXPECT_EQ(param_range_text(*find_param("crossOffsetMs")), "-500~500");
  EXPECT_EQ(param_range_text(*find_param("sequenceMode")), "开/关");
  EXPECT_EQ(param_range_text(*find_param("eventPeak")), "—");
  // crossThreshold has 14 characters and is padded to 22, hence the 8 spaces in the expected line.
  const ParamSpec& spec = *find_param("crossThreshold");
  // 穿门阈值 is 8 columns wide, padded to 18.
  std::string want = std::string("  穿门阈值") + std::string(10, ' ') + " crossThreshold" + std::string(8, ' ') +
                     " 当前 0.8        默认 0.55     范围 0.1~0.98     穿门相似度至少这么高才算「像穿门」\n";
  EXPECT_EQ(param_row_text(spec, ParamValue::of_number(0.8), ParamValue::of_number(0.55)), want);
}

}  // namespace
}  // namespace qx
