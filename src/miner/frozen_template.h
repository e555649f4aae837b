// The frozen V4 block template: the file that carries one node template and one nonce between
// the stages of the block road (snapshot, replay worker, prover, submission). Its file form is
// canonical pretty JSON (two-space indent, members in field order, one final line feed), so a
// file either equals canonical_json of what it holds or is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "consensus/block.h"
#include "consensus/chain_json.h"
#include "miner/command_error.h"
#include "node/peer_message.h"

namespace vask::miner {

inline constexpr std::uint16_t kFrozenTemplateFormatVersion = 1;

struct FrozenProductionV4Template {
  std::uint16_t format_version = 0;
  consensus::BlockChallenge challenge;
  consensus::Coinbase coinbase;
  std::vector<consensus::Transaction> transactions;
  std::uint64_t nonce = 0;

  bool operator==(const FrozenProductionV4Template&) const = default;

  // The strict reader: one object with exactly the five members (or the five-element array
  // form), only white space after it. Errors carry their line and column.
  static json::JsonResult<FrozenProductionV4Template> from_json(std::string_view text);

  // The node-side template and the nonce; refuses a format version other than 1.
  CommandResult<std::pair<node::MiningTemplate, std::uint64_t>> into_mining_template() const;
};

inline auto json_record(json::Tag<FrozenProductionV4Template>) {
  using T = FrozenProductionV4Template;
  return json::record("struct FrozenProductionV4Template", json::Unknown::Refuse,
                      json::member("format_version", &T::format_version), json::member("challenge", &T::challenge),
                      json::member("coinbase", &T::coinbase), json::member("transactions", &T::transactions),
                      json::member("nonce", &T::nonce));
}

// The canonical file bytes of `frozen`, checked by reading them back; `label` names the file in
// the round-trip failure ("{label} failed canonical JSON round trip").
CommandResult<std::string> canonical_json(const FrozenProductionV4Template& frozen, std::string_view label);

}  // namespace vask::miner
