// JSON forms of the chain records (Block has none): objects with the fields in declaration
// order, 32-byte values and byte lists as arrays of numbers, one-ofs as an object with one
// member named after the variant. Readers accept members in any order or a positional array and
// skip unknown members at every level. Use json::read / json::from_json / json::from_value /
// json::to_value / json::to_pretty with these records once this header is included.
#pragma once

#include <array>
#include <string_view>

#include "common/json.h"
#include "consensus/block.h"
#include "marketplace/channel_json.h"

namespace vask::consensus {

namespace variant_types {

// Each struct variant gets its own record so that VariantAccess::fields can fill it and to_value
// can emit it as the value under the variant name; the first argument labels the record.
inline auto json_record(json::Tag<LockInferenceChannel>) {
  return json::record("struct variant OutputLock::InferenceChannel", json::Unknown::Skip,
                      json::member("channel_id", &LockInferenceChannel::channel_id));
}
inline auto json_record(json::Tag<WitnessKey>) {
  return json::record("struct variant InputWitness::Key", json::Unknown::Skip,
                      json::member("public_key", &WitnessKey::public_key),
                      json::member("signature", &WitnessKey::signature));
}
inline auto json_record(json::Tag<WitnessInferenceSettlement>) {
  return json::record("struct variant InputWitness::InferenceSettlement", json::Unknown::Skip,
                      json::member("terms", &WitnessInferenceSettlement::terms),
                      json::member("settlement", &WitnessInferenceSettlement::settlement));
}
inline auto json_record(json::Tag<WitnessInferenceRefund>) {
  return json::record("struct variant InputWitness::InferenceRefund", json::Unknown::Skip,
                      json::member("terms", &WitnessInferenceRefund::terms));
}

}  // namespace variant_types

// The position of each name is the variant index used by json_read and json_write in
// chain_json.cpp, so reordering an array changes which alternative a name maps to.
inline constexpr std::array<std::string_view, 2> kOutputLockVariants{"Key", "InferenceChannel"};
inline constexpr std::array<std::string_view, 3> kInputWitnessVariants{"Key", "InferenceSettlement", "InferenceRefund"};

// These are declared here rather than given a json_record, because a one-of is not a flat record:
// its single member name chooses among alternatives.
json::JsonResult<void> json_read(json::Reader& r, OutputLock& out);
json::Value json_write(const OutputLock& lock);
json::JsonResult<void> json_read(json::Reader& r, InputWitness& out);
json::Value json_write(const InputWitness& witness);

// The member list fixes both the order of fields written out and the names matched on read.
inline auto json_record(json::Tag<BlockChallenge>) {
  using T = BlockChallenge;
  return json::record("struct BlockChallenge", json::Unknown::Skip, json::member("network_id", &T::network_id),
                      json::member("previous_block", &T::previous_block),
                      json::member("transaction_root", &T::transaction_root), json::member("height", &T::height),
                      json::member("timestamp", &T::timestamp), json::member("target", &T::target));
}

inline auto json_record(json::Tag<OutPoint>) {
  return json::record("struct OutPoint", json::Unknown::Skip, json::member("txid", &OutPoint::txid),
                      json::member("index", &OutPoint::index));
}

// lock nests the OutputLock one-of, so its value is an object with a single Key or
// InferenceChannel member.
inline auto json_record(json::Tag<TxOutput>) {
  return json::record("struct TxOutput", json::Unknown::Skip, json::member("value", &TxOutput::value),
                      json::member("lock", &TxOutput::lock),
                      json::member("spendable_height", &TxOutput::spendable_height));
}

// previous nests an OutPoint record, and witness nests the InputWitness one-of.
inline auto json_record(json::Tag<TxInput>) {
  return json::record("struct TxInput", json::Unknown::Skip, json::member("previous", &TxInput::previous),
                      json::member("witness", &TxInput::witness));
}

// inputs and outputs are lists of the TxInput and TxOutput records above.
inline auto json_record(json::Tag<Transaction>) {
  return json::record("struct Transaction", json::Unknown::Skip, json::member("network_id", &Transaction::network_id),
                      json::member("version", &Transaction::version), json::member("inputs", &Transaction::inputs),
                      json::member("outputs", &Transaction::outputs));
}

// Unlike Transaction, Coinbase has no network_id, version or inputs member.
inline auto json_record(json::Tag<Coinbase>) {
  return json::record("struct Coinbase", json::Unknown::Skip, json::member("height", &Coinbase::height),
                      json::member("outputs", &Coinbase::outputs));
}

}  // namespace vask::consensus
