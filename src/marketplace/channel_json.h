// JSON forms of the inference-channel records: objects with the fields in declaration order
// (32-byte values and signatures as arrays of numbers); readers accept the members in any order
// or a positional array, and skip unknown members. Use json::read / json::from_json /
// json::from_value / json::to_value with these records once this header is included.
#pragma once

#include "common/json.h"
#include "marketplace/channel.h"

namespace vask::marketplace {

inline auto json_record(json::Tag<ChannelTerms>) {
  using T = ChannelTerms;
  return json::record(
      "struct ChannelTerms", json::Unknown::Skip, json::member("network_id", &T::network_id),
      json::member("job_id", &T::job_id), json::member("customer_key", &T::customer_key),
      json::member("provider_key", &T::provider_key), json::member("model_digest", &T::model_digest),
      json::member("runtime_digest", &T::runtime_digest), json::member("input_digest", &T::input_digest),
      json::member("deposit", &T::deposit), json::member("close_fee_burn", &T::close_fee_burn),
      json::member("base_price", &T::base_price), json::member("input_price_per_1000", &T::input_price_per_1000),
      json::member("output_price_per_1000", &T::output_price_per_1000),
      json::member("max_input_tokens", &T::max_input_tokens), json::member("max_output_tokens", &T::max_output_tokens),
      json::member("output_chunk_tokens", &T::output_chunk_tokens), json::member("refund_height", &T::refund_height));
}

inline auto json_record(json::Tag<PaymentState>) {
  using T = PaymentState;
  return json::record(
      "struct PaymentState", json::Unknown::Skip, json::member("channel_id", &T::channel_id),
      json::member("sequence", &T::sequence), json::member("input_tokens", &T::input_tokens),
      json::member("authorized_output_tokens", &T::authorized_output_tokens),
      json::member("provider_payment", &T::provider_payment), json::member("customer_refund", &T::customer_refund),
      json::member("close_fee_burn", &T::close_fee_burn), json::member("previous_receipt", &T::previous_receipt));
}

inline auto json_record(json::Tag<SignedPaymentState>) {
  using T = SignedPaymentState;
  return json::record("struct SignedPaymentState", json::Unknown::Skip, json::member("state", &T::state),
                      json::member("customer_signature", &T::customer_signature));
}

inline auto json_record(json::Tag<Settlement>) {
  using T = Settlement;
  return json::record("struct Settlement", json::Unknown::Skip, json::member("state", &T::state),
                      json::member("provider_signature", &T::provider_signature));
}

}  // namespace vask::marketplace
