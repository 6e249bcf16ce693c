// What `qx-cli test` prints: the header lines before the scan, and after it
// the text report and the JSON document, side by side so the two stay alike.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/judging_run.h"
#include "cli/judging_records.h"
#include "json/json.h"

namespace qx {

void print_test_header(std::ostream& out, const RunSetup& run, const std::vector<LaneGateStats>& stats,
                       const std::vector<std::string>& unusable);
void print_test_report(std::ostream& out, const RunSetup& run, const std::vector<LaneGateStats>& stats,
                       const ScanResult& scan, bool traced);
json::Value test_report_json(const RunSetup& run, const std::vector<LaneGateStats>& stats, const ScanResult& scan);

}  // namespace qx
