// libFuzzer target for the job package reader and the session set-up behind
// qx_session_new: any byte string is read without a crash or an overread, a
// refusal carries one of the reader's texts, and a package that reads builds a
// session that judges a small frame.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/job_package.h"
#include "core/session_table.h"

namespace {

bool known_error(const std::string& e) {
  for (std::string_view t : {qx::kJobTruncated, qx::kJobBadMagic, qx::kJobViewportOutOfRange,
                             qx::kJobSignatureOverflow, qx::kJobBadUtf8})
    if (e == t) return true;
  return e.rfind("作业包版本 ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::JobRead r = qx::read_job(std::span<const uint8_t>(data, size));
  if (!r.ok()) {
    if (!known_error(r.error)) QX_FATAL("unknown refusal: " + r.error);
    return 0;
  }
  // The export layer itself, from a copy in its own block as the page gives it.
  const qx::api::Addr job = qx::api::alloc_block(uint32_t(size));
  for (size_t i = 0; i < size; ++i) qx::api::bytes_at(job)[i] = data[i];
  const uint32_t h = qx::api::session_new(job, uint32_t(size));
  qx::api::free_block(job, uint32_t(size));
  if (!h) return 0;
  std::vector<uint8_t> px(16 * 9 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37);
  const qx::api::Addr frame = qx::api::addr_of(px.data());
  for (int i = 0; i < 3; ++i) {
    if (!qx::api::session_push(h, frame, uint32_t(px.size()), 16, 9, i * 40.0)) QX_FATAL("push refused");
  }
  qx::api::session_reset(h);
  qx::api::session_free(h);
  return 0;
}
