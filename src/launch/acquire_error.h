// AcquireError: why the launcher could not acquire, verify or publish the launch beacon.
#pragma once

#include <string>
#include <string_view>

#include "common/error_fields.h"
#include "common/io_error.h"

namespace vask::launch {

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

class AcquireError final : public FieldError {
 public:
  // Any variant but Process and Publication, which need their cause.
  static AcquireError make(AcquireErrorKind kind);
  // The cause is an IoError with its context ("start /usr/bin/curl: ...").
  static AcquireError process(IoError cause);
  static AcquireError publication(IoError cause);

  AcquireErrorKind kind() const { return kind_; }
  // The variant's identifier: "Cancelled", ...
  std::string_view name() const { return variant_name(); }
  // The message is the variant's fixed text; it never includes the cause.
  // The debug form is the name form: the identifier, and for Process and Publication the cause's
  // message in parentheses.
  std::string name_form() const { return debug(); }
  // The operating-system error of Process and Publication (also the source), otherwise nullptr.
  const IoError* system_cause() const { return static_cast<const IoError*>(held().get()); }

 private:
  AcquireError(AcquireErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held);
  AcquireErrorKind kind_;
};

}  // namespace vask::launch
