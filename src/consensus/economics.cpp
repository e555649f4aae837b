/*
 * Builds EconomicsError reports from a row table and checks a MonetaryPolicy. Each Kind indexes
 * kRows for its name and message, and only the three coinbase kinds attach the actual and expected
 * fields that fill the message placeholders. validate returns the first failing rule, computing
 * the last pre-tail subsidy and its steward and community shares with 128-bit floor division.
 * minimum_transaction_fee compares a network id against the pinned ids.
 */
#include "consensus/economics.h"

#include <string_view>

namespace vask::consensus {

namespace {

using u128 = unsigned __int128;

// Rows are in Kind order because the constructor indexes kRows by the enum value. The
// static_assert below catches a missing or extra row but not a swapped pair.
constexpr VariantRow kRows[] = {
    {"Miner", "coinbase miner output is {actual}, expected {expected}"},
    {"Steward", "coinbase steward output is {actual}, expected {expected}"},
    {"Community", "coinbase community output is {actual}, expected {expected}"},
    {"InvalidPercentages", "monetary policy percentages exceed 100"},
    {"ZeroInitialSubsidy", "monetary policy initial subsidy must be nonzero"},
    {"InvalidEmissionWindow", "monetary policy tail height must leave at least one declining-emission block"},
    {"ZeroTailSubsidy", "monetary policy tail subsidy must be nonzero"},
    {"EmissionReachesZeroEarly", "the declining emission reaches zero before the configured tail height"},
    {"VanishingPreTailReward", "the final pre-tail block would contain a zero-valued configured reward"},
};
static_assert(std::size(kRows) == static_cast<std::size_t>(EconomicsError::Kind::VanishingPreTailReward) + 1);

bool is_coinbase(EconomicsError::Kind kind) {
  using K = EconomicsError::Kind;
  return kind == K::Miner || kind == K::Steward || kind == K::Community;
}

// floor(a * b / c) in 128 bits; the result never exceeds a when b <= c.
std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // c must be nonzero, and validate passes either tail_height - 1, which is at least 1, or 100.
  // Example: a = 2^62, b = 100, c = 100 overflows 64 bits as a product but fits in 128, giving
  // 2^62.
  return static_cast<std::uint64_t>(static_cast<u128>(a) * b / c);
}

}  // namespace

EconomicsError::EconomicsError(Kind kind, std::uint64_t actual, std::uint64_t expected)
    : FieldError(kRows[static_cast<std::size_t>(kind)],
                 is_coinbase(kind)
                     ? std::vector<Field>{count_field("actual", actual), count_field("expected", expected)}
                     : std::vector<Field>{},
                 SourceRule::None),
      kind_(kind),
      actual_(actual),
      expected_(expected) {}

Result<void, EconomicsError> MonetaryPolicy::validate() const {
  const MonetaryPolicy& p = *this;
  using K = EconomicsError::Kind;
  if (p.initial_subsidy == 0) return Err{EconomicsError(K::ZeroInitialSubsidy)};
  if (p.tail_height < 2) return Err{EconomicsError(K::InvalidEmissionWindow)};
  if (p.tail_subsidy == 0) return Err{EconomicsError(K::ZeroTailSubsidy)};
  if (unsigned{p.steward_percent} + unsigned{p.community_percent} > 100)
    return Err{EconomicsError(K::InvalidPercentages)};
  // The final declining-emission block before the tail keeps a weight of 1 out of tail_height - 1.
  const std::uint64_t r = mul_div(p.initial_subsidy, 1, p.tail_height - 1);
  if (r == 0) return Err{EconomicsError(K::EmissionReachesZeroEarly)};
  const std::uint64_t s = mul_div(r, p.steward_percent, 100);
  const std::uint64_t c = mul_div(r, p.community_percent, 100);
  // s + c <= r because the percentages add up to at most 100.
  if (s + c == r || (p.steward_percent != 0 && s == 0) || (p.community_percent != 0 && c == 0)) {
    return Err{EconomicsError(K::VanishingPreTailReward)};
  }
  return ok_void;
}

std::uint64_t minimum_transaction_fee(const Hash32& network_id, const pins::Pins& pins) {
  if (network_id == pins.first_v4_network_id) return kPinnedMinimumTransactionFee;
  // The mainnet pin is compared only when pins::all_zero is false for it; otherwise the id falls
  // through to 0.
  if (!pins::all_zero(pins.mainnet_network_id) && network_id == pins.mainnet_network_id) {
    return kPinnedMinimumTransactionFee;
  }
  return 0;
}

}  // namespace vask::consensus
