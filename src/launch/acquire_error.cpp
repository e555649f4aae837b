#include "launch/acquire_error.h"

#include <cstring>

#include <fmt/format.h>

namespace vask::launch {
namespace {

struct Text {
  std::string_view name;
  std::string_view message;
};

constexpr Text kTexts[] = {
    {"Cancelled", "launch preparation was cancelled"},
    {"RuntimePath", "runtime path must be absolute and point to the packaged node or miner"},
    {"RuntimeIdentity", "the runtime did not report a valid pinned mainnet launch identity"},
    {"Process", "launch helper process could not start or finish"},
    {"ProcessFailed", "launch helper process failed"},
    {"Timeout", "launch helper process exceeded its time limit"},
    {"Oversized", "launch response exceeded its byte limit"},
    {"InvalidExisting", "existing launch beacon failed verification; the file has been preserved"},
    {"Unavailable", "none of the relays returned the valid pinned launch round; retry when it is available"},
    {"BeforeLaunch", "mainnet opens at 2026-10-03T17:00:00Z (noon US Central); use --wait to stay ready"},
    {"Publication", "launch beacon publication failed"},
    {"Clock", "system time is before the Unix epoch"},
};

const Text& text(AcquireErrorKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string SystemError::message() const {
  return fmt::format("{}: {} (os error {})", context_, std::strerror(code_), code_);
}

AcquireError AcquireError::make(AcquireErrorKind kind) {
  if (kind == AcquireErrorKind::Process || kind == AcquireErrorKind::Publication) {
    fatal("AcquireError::Process and ::Publication need their cause");
  }
  return AcquireError(kind, nullptr);
}

AcquireError AcquireError::process(SystemError cause) {
  return AcquireError(AcquireErrorKind::Process, std::make_shared<const SystemError>(std::move(cause)));
}

AcquireError AcquireError::publication(SystemError cause) {
  return AcquireError(AcquireErrorKind::Publication, std::make_shared<const SystemError>(std::move(cause)));
}

std::string_view AcquireError::name() const { return text(kind_).name; }

std::string AcquireError::message() const { return std::string(text(kind_).message); }

std::string AcquireError::debug() const {
  if (!cause_) return std::string(name());
  return fmt::format("{}({})", name(), cause_->debug());
}

}  // namespace vask::launch
