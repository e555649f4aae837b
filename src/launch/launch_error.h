// LaunchError: why a launch beacon document was refused or did not authenticate.
#pragma once

#include <string>
#include <string_view>

#include "common/error_fields.h"
#include "common/json.h"

namespace vask::launch {

// The variants, in their fixed order.
enum class LaunchErrorKind {
  DocumentTooLarge,
  InvalidDocument,
  MissingPlanDigest,
  BeforeLaunch,
  WrongRound,
  SignatureEncoding,
  InvalidBeaconIdentity,
  InvalidSignature,
  InvalidRoundTime,  // part of the vocabulary; no operation returns it
};

class LaunchError final : public FieldError {
 public:
  // Any variant but InvalidDocument, which needs its cause.
  static LaunchError make(LaunchErrorKind kind);
  static LaunchError invalid_document(json::JsonError cause);

  LaunchErrorKind kind() const { return kind_; }
  // The variant's identifier: "DocumentTooLarge", ...
  std::string_view name() const { return variant_name(); }
  // The message is the variant's fixed text; for InvalidDocument it does not include the cause.
  // The debug form is the name form: the identifier, and for InvalidDocument the cause's
  // description in parentheses: InvalidDocument(Error("missing field `signature`", line: 1, column: 20)).
  std::string name_form() const { return debug(); }
  // The JSON reader's error for InvalidDocument (also the source), otherwise nullptr.
  const json::JsonError* json_cause() const { return static_cast<const json::JsonError*>(held().get()); }

 private:
  LaunchError(LaunchErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held);
  LaunchErrorKind kind_;
};

}  // namespace vask::launch
