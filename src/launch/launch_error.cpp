#include "launch/launch_error.h"

namespace vask::launch {
namespace {

struct Text {
  std::string_view name;
  std::string_view message;
};

constexpr Text kTexts[] = {
    {"DocumentTooLarge", "launch beacon document exceeds its 4096-byte bound"},
    {"InvalidDocument", "launch beacon document is invalid"},
    {"MissingPlanDigest", "mainnet launch plan digest cannot be zero"},
    {"BeforeLaunch", "mainnet mining opens at 2026-10-03T17:00:00Z (noon US Central)"},
    {"WrongRound", "launch beacon must use the single pinned round"},
    {"SignatureEncoding", "launch beacon signature must be 96 lowercase hexadecimal characters"},
    {"InvalidBeaconIdentity", "compiled launch beacon identity is invalid"},
    {"InvalidSignature", "launch beacon signature does not verify under the pinned quicknet key"},
    {"InvalidRoundTime", "launch time must match an exact quicknet round"},
};

const Text& text(LaunchErrorKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

LaunchError LaunchError::make(LaunchErrorKind kind) {
  if (kind == LaunchErrorKind::InvalidDocument) fatal("LaunchError::InvalidDocument needs its cause");
  return LaunchError(kind, nullptr);
}

LaunchError LaunchError::invalid_document(json::JsonError cause) {
  return LaunchError(LaunchErrorKind::InvalidDocument, std::make_shared<const json::JsonError>(std::move(cause)));
}

std::string_view LaunchError::name() const { return text(kind_).name; }

std::string LaunchError::message() const { return std::string(text(kind_).message); }

std::string LaunchError::debug() const {
  std::string out(name());
  if (cause_) out += "(" + cause_->debug() + ")";
  return out;
}

}  // namespace vask::launch
