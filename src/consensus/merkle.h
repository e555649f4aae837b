// The transaction Merkle root that a block header carries as its transaction_root.
#pragma once

#include <span>
#include <vector>

#include "common/bytes.h"
#include "consensus/block.h"

namespace vask::consensus {

// Leaves under "VASK/MERKLE/LEAF/V1" (an empty list has the one leaf of no input), pairs under
// "VASK/MERKLE/NODE/V1" with the last entry of an odd level repeated, and the root under
// "VASK/TRANSACTION-MERKLE/ROOT/V2" over the u64 count of values given and the top entry. The
// count keeps a list and the same list with its last value repeated apart.
Hash32 merkle_root(std::span<const Hash32> values);

// The Merkle root over the coinbase commitment (under the block's network) followed by the
// identifiers of the transactions in block order.
Hash32 transaction_root(const Hash32& network_id, const Coinbase& coinbase,
                        const std::vector<Transaction>& transactions);

}  // namespace vask::consensus
