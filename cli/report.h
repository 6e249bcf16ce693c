// The small pure helpers every qx-cli report is built from: the exact time,
// number, size, percentage and JSON-number forms of the text and JSON reports.
// Display width, padding and the report number form (format_number) are the
// track module's, shared with its parameter rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates.h"
#include "timing/lap_timer.h"
#include "json/json.h"
#include "base/text.h"
#include "track/track_file.h"

namespace qx {

// M:SS.ss. The time is first rounded to whole milliseconds, so 2.3 s shows as
// 0:02.30 and not as the 0:02.29 its binary value would truncate to; the
// hundredths are then cut, not rounded (59.999 gives 0:59.99). Negative (but
// not -0), infinite and NaN values give 0:00.00.
std::string format_time(double seconds);
std::string format_ms(double ms);

// JSON numbers of the reports: whole values below 1e15 in magnitude as
// integers, others as floats, null when not finite.
json::Value json_num(double x);
json::Value json_int(double x);   // rounded half up first
json::Value json_num3(double x);  // rounded to three decimals first
json::Value json_opt_int(std::optional<int64_t> v);

// x × 100 with `decimals` decimals and "%"; "—" below -0.5 or when not finite.
std::string percent_text(double x, int decimals);
// Spaces before the text up to `width` characters (code points, not columns).
std::string align_right(std::string_view text, size_t width);

std::string lane_status_label(LaneStatus status);

// The items joined with `separator` between them.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

// "—" when not finite, else "{n} B", "{x.x} KB" or "{x.x} MB".
std::string format_size(double bytes);
// Local time "%Y-%m-%d %H:%M:%S" of milliseconds since 1970; "未知" unless a
// positive finite number.
std::string format_saved_at(double ms);
// "前{b}/穿{c}/出{a}": template counts.
std::string phase_count_text(const TemplateSet& set);
// "进门前{b}/穿门{c}/出门{a}": samples per phase.
std::string sample_phase_counts_text(const std::vector<Sample>& samples);
// The file name of a stored video path: the text after the last "/" or "\".
// Tracks travel between systems, so both separators count everywhere.
std::string file_name_of(std::string_view path_text);
// Seconds as whole milliseconds, halves up ("300" for 0.3).
std::string whole_ms_text(double seconds);

}  // namespace qx
