/*
 * Reads and writes the two one-of records, OutputLock and InputWitness, by variant name.
 * json::read_one_of matches the single member's name against kOutputLockVariants or
 * kInputWitnessVariants and passes its position, with a VariantAccess on the value, to the
 * callback. The callback builds that alternative and stores it in out.value. The writers take the
 * name from the held alternative and wrap its to_value form with json::one_of_value.
 */
#include "consensus/chain_json.h"

namespace vask::consensus {

json::JsonResult<void> json_read(json::Reader& r, OutputLock& out) {
  return json::read_one_of(r, kOutputLockVariants,
                           [&](std::size_t index, json::VariantAccess& v) -> json::JsonResult<void> {
                             if (index == 0) {
                               OutputLock::Key key;
                               // Key is read with newtype, not fields: its JSON value is the
                               // public key itself rather than an object holding it.
                               VASK_TRY(v.newtype(key.public_key));
                               out.value = key;
                             } else {
                               OutputLock::InferenceChannel channel;
                               VASK_TRY(v.fields(channel));
                               out.value = channel;
                             }
                             return ok_void;
                           });
}

json::Value json_write(const OutputLock& lock) {
  if (const auto* k = std::get_if<OutputLock::Key>(&lock.value)) {
    return json::one_of_value("Key", json::to_value(k->public_key));
  }
  // Key writes the bare public key, matching the newtype read above; any other lock is written as
  // InferenceChannel.
  return json::one_of_value("InferenceChannel", json::to_value(std::get<OutputLock::InferenceChannel>(lock.value)));
}

json::JsonResult<void> json_read(json::Reader& r, InputWitness& out) {
  return json::read_one_of(r, kInputWitnessVariants,
                           [&](std::size_t index, json::VariantAccess& v) -> json::JsonResult<void> {
                             // Positions follow kInputWitnessVariants: 0 is Key, 1 is
                             // InferenceSettlement, and every other index is read as
                             // InferenceRefund.
                             switch (index) {
                               case 0: {
                                 InputWitness::Key key;
                                 VASK_TRY(v.fields(key));
                                 out.value = std::move(key);
                                 break;
                               }
                               case 1: {
                                 InputWitness::InferenceSettlement settlement;
                                 VASK_TRY(v.fields(settlement));
                                 out.value = std::move(settlement);
                                 break;
                               }
                               default: {
                                 InputWitness::InferenceRefund refund;
                                 VASK_TRY(v.fields(refund));
                                 out.value = std::move(refund);
                                 break;
                               }
                             }
                             return ok_void;
                           });
}

json::Value json_write(const InputWitness& witness) {
  // The variant's index picks the name, so the alternatives of InputWitness::value must be
  // declared in the order of kInputWitnessVariants. Otherwise a witness would be written under
  // another variant's name and read back as a different alternative.
  const std::size_t index = witness.value.index();
  return std::visit(
      [index](const auto& content) {
        return json::one_of_value(std::string(kInputWitnessVariants[index]), json::to_value(content));
      },
      witness.value);
}

}  // namespace vask::consensus
