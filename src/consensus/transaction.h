// Transaction records: outpoints, output locks, input witnesses, inputs, outputs and the
// transaction itself. Plain values with field-wise equality; list lengths and signature lengths
// are not limited here (the wire codec and the chain rules enforce those).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "marketplace/channel.h"

namespace vask::consensus {

using marketplace::ChannelTerms;
using marketplace::PaymentState;
using marketplace::Settlement;
using marketplace::SignedPaymentState;

struct OutPoint {
  Hash32 txid{};
  std::uint32_t index = 0;

  bool operator==(const OutPoint&) const = default;
  std::string debug() const;
};

// The variants of the one-of records, defined at namespace scope so that their member
// initialisers apply inside std::variant; use them through the records' member names.
namespace variant_types {
struct LockKey {
  Hash32 public_key{};
  bool operator==(const LockKey&) const = default;
};
struct LockInferenceChannel {
  Hash32 channel_id{};
  bool operator==(const LockInferenceChannel&) const = default;
};
struct WitnessKey {
  Hash32 public_key{};
  Bytes signature;
  bool operator==(const WitnessKey&) const = default;
};
struct WitnessInferenceSettlement {
  ChannelTerms terms;
  Settlement settlement;
  bool operator==(const WitnessInferenceSettlement&) const = default;
};
struct WitnessInferenceRefund {
  ChannelTerms terms;
  bool operator==(const WitnessInferenceRefund&) const = default;
};
}  // namespace variant_types

// One of: Key (the owner's x-only public key) or InferenceChannel (the channel it funds).
struct OutputLock {
  using Key = variant_types::LockKey;
  using InferenceChannel = variant_types::LockInferenceChannel;
  // Variant numbers as the encodings write them.
  enum class Tag : std::uint8_t { Key = 0, InferenceChannel = 1 };

  std::variant<Key, InferenceChannel> value;

  static OutputLock key(const Hash32& public_key) { return {Key{public_key}}; }
  static OutputLock inference_channel(const Hash32& channel_id) { return {InferenceChannel{channel_id}}; }

  Tag tag() const { return static_cast<Tag>(value.index()); }
  // The lock's 32 bytes: the public key or the channel identifier.
  const Hash32& body() const;

  bool operator==(const OutputLock&) const = default;
  std::string debug() const;
};

struct TxOutput {
  std::uint64_t value = 0;
  OutputLock lock;
  std::uint64_t spendable_height = 0;

  bool operator==(const TxOutput&) const = default;
  std::string debug() const;
};

// One of: Key, InferenceSettlement, InferenceRefund.
struct InputWitness {
  using Key = variant_types::WitnessKey;
  using InferenceSettlement = variant_types::WitnessInferenceSettlement;
  using InferenceRefund = variant_types::WitnessInferenceRefund;
  enum class Tag : std::uint8_t { Key = 0, InferenceSettlement = 1, InferenceRefund = 2 };

  std::variant<Key, InferenceSettlement, InferenceRefund> value;

  Tag tag() const { return static_cast<Tag>(value.index()); }

  bool operator==(const InputWitness&) const = default;
  std::string debug() const;
};

struct TxInput {
  OutPoint previous;
  InputWitness witness;

  bool operator==(const TxInput&) const = default;
  std::string debug() const;
};

struct Transaction {
  Hash32 network_id{};
  std::uint32_t version = 0;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;

  bool operator==(const Transaction&) const = default;
  std::string debug() const;

  // The transaction identifier: commits to the unsigned transaction and every signature byte.
  Hash32 txid() const;
};

}  // namespace vask::consensus
