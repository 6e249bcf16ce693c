// The judge job package and its reader. A package is one little-endian byte
// string, magic "QXJB", versions 1 and 2 (version 1 has no discriminator
// blocks), holding everything a judging session needs. Reading never trusts a
// length or a count: a bad package gives one fixed message and no job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/discriminator.h"
#include "core/params.h"
#include "core/session.h"
#include "core/signature.h"
#include "core/templates.h"

namespace qx {

inline constexpr uint32_t kJobVersionMin = 1;
inline constexpr uint32_t kJobVersionMax = 2;

inline constexpr std::string_view kJobTruncated = "作业包被截断（字段长度超出文件末尾）";
inline constexpr std::string_view kJobBadMagic = "不是作业包（魔数不匹配）：请用 export-judge-job 重新导出";
inline constexpr std::string_view kJobViewportOutOfRange = "作业包里的 viewport 下标越界";
inline constexpr std::string_view kJobSignatureOverflow = "签名尺寸溢出";
inline constexpr std::string_view kJobBadUtf8 = "字符串不是合法 UTF-8";
// "作业包版本 {v} 不在可读范围 1~2，请重新导出"
std::string job_version_error(uint32_t version);

// Carried for the record only; judging never reads it.
struct JobVideo {
  double width = 0, height = 0, fps = 0, duration = 0;
  std::string path;
};

struct JobViewport {
  uint32_t lane = 0;  // carried for the record; the gate's own lane is used
  Rect rect;          // frame pixels
};

struct JobGate {
  uint32_t lane = 0;
  uint32_t viewport = 0;  // index into JudgeJob::viewports
  std::string id, label, kind;
  JudgeParams params;
  TemplateSet templates;  // signatures carry no spread
  std::optional<Discriminator> discriminator;
};

struct JudgeJob {
  uint32_t version = kJobVersionMax;
  JobVideo video;
  Roi roi;
  std::optional<Roi> altRoi;
  std::vector<JobViewport> viewports;
  std::vector<double> frameTimes;
  std::vector<JobGate> gates;
};

struct JobRead {
  std::optional<JudgeJob> job;
  std::string error;  // empty on success
  bool ok() const { return job.has_value(); }
};

// Reads a whole package. Every field is bounds-checked; lists grow as their
// elements are read, so a lying count ends in the truncation error, never in a
// large allocation. Bytes after the last gate are ignored.
JobRead read_job(std::span<const uint8_t> bytes);

// The session configuration a package describes: each gate takes the pixel
// rectangle of the viewport its index names. None when an index is out of
// range or the package holds no gate.
std::optional<JudgeConfig> job_config(JudgeJob job);

}  // namespace qx
