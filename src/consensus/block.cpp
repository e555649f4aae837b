/*
 * Renders block records as debug text through DebugStruct, one named field per member in
 * declaration order. Nested records contribute their own debug() text, and vectors of outputs or
 * transactions go through debug_list.
 */
#include "consensus/block.h"

#include "marketplace/debug_text.h"

namespace vask::consensus {

using marketplace::debug_list;
using marketplace::DebugStruct;

std::string BlockChallenge::debug() const {
  return DebugStruct("BlockChallenge")
      .field("network_id", network_id)
      .field("previous_block", previous_block)
      .field("transaction_root", transaction_root)
      .field("height", height)
      .field("timestamp", timestamp)
      .field("target", target)
      .finish();
}

std::string Coinbase::debug() const {
  return DebugStruct("Coinbase").field("height", height).field("outputs", debug_list(outputs)).finish();
}

std::string Block::debug() const {
  return DebugStruct("Block")
      .field("version", version)
      .field("challenge", challenge.debug())
      .field("proof", proof.debug())
      .field("coinbase", coinbase.debug())
      .field("transactions", debug_list(transactions))
      .finish();
}

}  // namespace vask::consensus
