/*
 * Builds the transaction Merkle root, with the coinbase commitment as the first leaf and then each
 * transaction id in order.
 */
#include "consensus/merkle.h"

#include <string_view>

#include "common/blake3.h"

namespace vask::consensus {

namespace {

constexpr std::string_view kLeafContext = "VASK/MERKLE/LEAF/V1";
constexpr std::string_view kNodeContext = "VASK/MERKLE/NODE/V1";
constexpr std::string_view kRootContext = "VASK/TRANSACTION-MERKLE/ROOT/V2";

}  // namespace

Hash32 merkle_root(std::span<const Hash32> values) {
  std::vector<Hash32> level;
  level.reserve(values.size() + 1);
  for (const Hash32& v : values) level.push_back(blake3_derive_key(kLeafContext, v));
  // With no values, a leaf hashed from empty input becomes the only node, so level[0] exists for
  // the root step.
  if (level.empty()) level.push_back(Blake3::derive_key(kLeafContext).finalize());
  while (level.size() >= 2) {
    // An odd level duplicates its last node: three leaves a, b, c become a, b, c, c, then two
    // nodes, then one.
    if (level.size() % 2 == 1) level.push_back(level.back());
    for (std::size_t i = 0; i < level.size() / 2; ++i) {
      level[i] = Blake3::derive_key(kNodeContext).update(level[2 * i]).update(level[2 * i + 1]).finalize();
    }
    level.resize(level.size() / 2);
  }
  // Absorbing the value count keeps [a, b, c] and [a, b, c, c] apart even though their trees are
  // equal.
  return Blake3::derive_key(kRootContext).update_le<std::uint64_t>(values.size()).update(level[0]).finalize();
}

Hash32 transaction_root(const Hash32& network_id, const Coinbase& coinbase,
                        const std::vector<Transaction>& transactions) {
  std::vector<Hash32> ids;
  ids.reserve(transactions.size() + 1);
  ids.push_back(coinbase.commitment(network_id));
  for (const Transaction& tx : transactions) ids.push_back(tx.txid());
  return merkle_root(ids);
}

}  // namespace vask::consensus
