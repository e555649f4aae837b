/*
 * Reads the frozen V4 template file, turns it into the node's mining template plus its nonce, and
 * produces the canonical file bytes by writing pretty JSON and requiring that reading those bytes
 * back yields an equal value.
 */
#include "miner/frozen_template.h"

#include <fmt/format.h>

namespace vask::miner {

json::JsonResult<FrozenProductionV4Template> FrozenProductionV4Template::from_json(std::string_view text) {
  return json::from_json<FrozenProductionV4Template>(text);
}

CommandResult<std::pair<node::MiningTemplate, std::uint64_t>> FrozenProductionV4Template::into_mining_template()
    const {
  // Only version 1 passes; a default-constructed template carries version 0 and is refused here.
  if (format_version != kFrozenTemplateFormatVersion) {
    return Err{CommandError::plain(fmt::format("unsupported ProductionV4 template format version {}", format_version))};
  }
  return std::pair{node::MiningTemplate{challenge, coinbase, transactions}, nonce};
}

CommandResult<std::string> canonical_json(const FrozenProductionV4Template& frozen, std::string_view label) {
  // The pretty writer ends its text with the one line feed of the file form.
  std::string text = json::to_pretty(frozen);
  auto parsed = FrozenProductionV4Template::from_json(text);
  if (!parsed.ok()) return Err{CommandError::wrap(std::move(parsed).error())};
  if (*parsed != frozen) {
    return Err{CommandError::plain(fmt::format("{} failed canonical JSON round trip", label))};
  }
  return text;
}

}  // namespace vask::miner
