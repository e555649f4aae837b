// LaunchError: why a launch beacon document was refused or did not authenticate.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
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

class LaunchError final : public Error {
 public:
  // Any variant but InvalidDocument, which needs its cause.
  static LaunchError make(LaunchErrorKind kind);
  static LaunchError invalid_document(json::JsonError cause);

  LaunchErrorKind kind() const { return kind_; }
  // The variant's identifier: "DocumentTooLarge", ...
  std::string_view name() const;
  // The fixed message; for InvalidDocument it does not include the cause.
  std::string message() const override;
  // The name form: the identifier, and for InvalidDocument the cause's description in
  // parentheses: InvalidDocument(Error("missing field `signature`", line: 1, column: 20)).
  std::string debug() const override;
  std::string name_form() const { return debug(); }
  // The JSON reader's error for InvalidDocument, otherwise nullptr.
  const Error* source() const override { return cause_.get(); }
  const json::JsonError* json_cause() const { return cause_.get(); }

 private:
  LaunchError(LaunchErrorKind kind, std::shared_ptr<const json::JsonError> cause)
      : kind_(kind), cause_(std::move(cause)) {}
  LaunchErrorKind kind_;
  std::shared_ptr<const json::JsonError> cause_;
};

}  // namespace vask::launch
