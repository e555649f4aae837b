// Monetary policy, its validation, the per-network minimum transaction fee, and EconomicsError.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "pins/pins.h"

namespace vask::consensus {

class EconomicsError final : public FieldError {
 public:
  enum class Kind : std::uint8_t {
    Miner,
    Steward,
    Community,
    InvalidPercentages,
    ZeroInitialSubsidy,
    InvalidEmissionWindow,
    ZeroTailSubsidy,
    EmissionReachesZeroEarly,
    VanishingPreTailReward,
  };

  // The coinbase variants: an output amount against the expected one.
  static EconomicsError miner(std::uint64_t actual, std::uint64_t expected) { return {Kind::Miner, actual, expected}; }
  static EconomicsError steward(std::uint64_t actual, std::uint64_t expected) {
    return {Kind::Steward, actual, expected};
  }
  static EconomicsError community(std::uint64_t actual, std::uint64_t expected) {
    return {Kind::Community, actual, expected};
  }
  // Any variant without fields.
  explicit EconomicsError(Kind kind) : EconomicsError(kind, 0, 0) {}

  Kind kind() const { return kind_; }
  std::uint64_t actual() const { return actual_; }
  std::uint64_t expected() const { return expected_; }

  bool operator==(const EconomicsError& o) const {
    return kind_ == o.kind_ && actual_ == o.actual_ && expected_ == o.expected_;
  }

 private:
  EconomicsError(Kind kind, std::uint64_t actual, std::uint64_t expected);
  Kind kind_;
  std::uint64_t actual_;
  std::uint64_t expected_;
};

// Amounts in atoms, the smallest monetary unit.
struct MonetaryPolicy {
  std::uint64_t initial_subsidy = 0;
  std::uint64_t tail_height = 0;
  std::uint64_t tail_subsidy = 0;
  std::uint8_t steward_percent = 0;
  std::uint8_t community_percent = 0;

  bool operator==(const MonetaryPolicy&) const = default;

  // First failing rule wins: zero initial subsidy, tail height below 2, zero tail subsidy,
  // percentages above 100, a zero final pre-tail subsidy, a zero or all-consuming reward split.
  // Every product is taken in 128 bits, so no value can overflow.
  Result<void, EconomicsError> validate() const;
};

inline constexpr std::uint64_t kPinnedMinimumTransactionFee = 10'000'000;  // 0.1 coin

// 10,000,000 atoms on the release-candidate network (the first fixed production-V4 identifier)
// and on the compiled mainnet (when its identifier is set); 0 elsewhere.
std::uint64_t minimum_transaction_fee(const Hash32& network_id, const pins::Pins& pins = pins::production());

}  // namespace vask::consensus
