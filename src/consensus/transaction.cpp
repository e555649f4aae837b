/*
 * Renders the transaction records as debug text through the marketplace DebugStruct builder,
 * nesting each child's own debug string as a field. It also defines which 32 bytes identify an
 * output lock.
 */
#include "consensus/transaction.h"

#include "marketplace/debug_text.h"

namespace vask::consensus {

using marketplace::debug_bytes;
using marketplace::debug_list;
using marketplace::DebugStruct;

std::string OutPoint::debug() const {
  return DebugStruct("OutPoint").field("txid", txid).field("index", index).finish();
}

// Returns a reference into the lock, valid only while the lock lives and keeps its current
// alternative. Any alternative other than Key is read as InferenceChannel.
const Hash32& OutputLock::body() const {
  if (const auto* k = std::get_if<Key>(&value)) return k->public_key;
  return std::get<InferenceChannel>(value).channel_id;
}

// Key renders in the compact form Key(bytes) rather than as a struct, so the two lock alternatives
// print in different shapes.
std::string OutputLock::debug() const {
  if (const auto* k = std::get_if<Key>(&value)) return "Key(" + debug_bytes(k->public_key) + ")";
  return DebugStruct("InferenceChannel").field("channel_id", std::get<InferenceChannel>(value).channel_id).finish();
}

std::string TxOutput::debug() const {
  return DebugStruct("TxOutput")
      .field("value", value)
      .field("lock", lock.debug())
      .field("spendable_height", spendable_height)
      .finish();
}

// The signature is wrapped in ByteSpan so that it prints as bytes. The refund branch is reached
// only when neither of the other two alternatives is held.
std::string InputWitness::debug() const {
  if (const auto* k = std::get_if<Key>(&value)) {
    return DebugStruct("Key").field("public_key", k->public_key).field("signature", ByteSpan(k->signature)).finish();
  }
  if (const auto* s = std::get_if<InferenceSettlement>(&value)) {
    return DebugStruct("InferenceSettlement")
        .field("terms", s->terms.debug())
        .field("settlement", s->settlement.debug())
        .finish();
  }
  return DebugStruct("InferenceRefund").field("terms", std::get<InferenceRefund>(value).terms.debug()).finish();
}

std::string TxInput::debug() const {
  return DebugStruct("TxInput").field("previous", previous.debug()).field("witness", witness.debug()).finish();
}

std::string Transaction::debug() const {
  return DebugStruct("Transaction")
      .field("network_id", network_id)
      .field("version", version)
      .field("inputs", debug_list(inputs))
      .field("outputs", debug_list(outputs))
      .finish();
}

}  // namespace vask::consensus
