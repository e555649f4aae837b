// AcquireError: why the launcher could not acquire, verify or publish the launch beacon.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vask::launch {

// An operating-system failure (errno) with a short description of what was attempted.
class SystemError final : public Error {
 public:
  SystemError(int code, std::string context) : code_(code), context_(std::move(context)) {}
  int code() const { return code_; }
  // "<context>: <strerror> (os error N)"
  std::string message() const override;
  std::string debug() const override { return message(); }

 private:
  int code_;
  std::string context_;
};

// The variants, in their fixed order.
enum class AcquireErrorKind {
  Cancelled,
  RuntimePath,
  RuntimeIdentity,
  Process,  // carries the operating-system error
  ProcessFailed,
  Timeout,
  Oversized,
  InvalidExisting,
  Unavailable,
  BeforeLaunch,
  Publication,  // carries the operating-system error
  Clock,
};

class AcquireError final : public Error {
 public:
  // Any variant but Process and Publication, which need their cause.
  static AcquireError make(AcquireErrorKind kind);
  static AcquireError process(SystemError cause);
  static AcquireError publication(SystemError cause);

  AcquireErrorKind kind() const { return kind_; }
  // The variant's identifier: "Cancelled", ...
  std::string_view name() const;
  // The fixed message; it never includes the cause.
  std::string message() const override;
  // The name form: the identifier, and for Process and Publication the cause's description in
  // parentheses.
  std::string debug() const override;
  std::string name_form() const { return debug(); }
  const Error* source() const override { return cause_.get(); }
  const SystemError* system_cause() const { return cause_.get(); }

 private:
  AcquireError(AcquireErrorKind kind, std::shared_ptr<const SystemError> cause)
      : kind_(kind), cause_(std::move(cause)) {}
  AcquireErrorKind kind_;
  std::shared_ptr<const SystemError> cause_;
};

}  // namespace vask::launch
