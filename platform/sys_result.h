// SysResult<T>: a value, or the operating system's error code with its text.
// The platform layer reports what the system said; the modules above turn it
// into their own Chinese messages ("启动 ffmpeg 失败：{err}"). An operation
// with nothing to return gives SysResult<Done>.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace qx::platform {

struct SysError {
  int code = 0;         // errno here; GetLastError() in a Windows form
  std::string message;  // the system's own text for the code
};

// The system's text for an error code.
SysError sys_error(int code);

template <class T>
class [[nodiscard]] SysResult {
 public:
  SysResult(T value) : value_(std::move(value)) {}        // NOLINT: implicit by design
  SysResult(SysError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    if (!value_) QX_FATAL("SysResult::value() on an error: " + error_.message);
    return *value_;
  }
  T& value() & {
    if (!value_) QX_FATAL("SysResult::value() on an error: " + error_.message);
    return *value_;
  }
  T&& value() && {
    if (!value_) QX_FATAL("SysResult::value() on an error: " + error_.message);
    return std::move(*value_);
  }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const SysError& error() const { return error_; }

 private:
  std::optional<T> value_;
  SysError error_;
};

}  // namespace qx::platform
