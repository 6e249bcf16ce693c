// Result<T>: a value or the Chinese message of why there is none. Every
// operation that can fail returns one; the message travels unchanged up to the
// command or desktop call that shows it. No exceptions cross a module border.
// Done is the value of an operation that has nothing to return.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"

namespace qx {

struct Done {};

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Reading the value of a failure is a broken invariant.
  const T& value() const& {
    if (!value_) QX_FATAL("Result::value() on an error: " + error_);
    return *value_;
  }
  T& value() & {
    if (!value_) QX_FATAL("Result::value() on an error: " + error_);
    return *value_;
  }
  T&& value() && {
    if (!value_) QX_FATAL("Result::value() on an error: " + error_);
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // Empty for a success.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace qx
