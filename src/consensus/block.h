// Block records: the header that miners work on (BlockChallenge), the coinbase and the block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "consensus/block_proof.h"
#include "consensus/digest_sink.h"
#include "consensus/transaction.h"

namespace vask::consensus {

// The block header. `target` is an unsigned 256-bit number in big-endian byte order.
struct BlockChallenge {
  Hash32 network_id{};
  Hash32 previous_block{};
  Hash32 transaction_root{};
  std::uint64_t height = 0;
  std::uint64_t timestamp = 0;
  Hash32 target{};

  bool operator==(const BlockChallenge&) const = default;
  std::string debug() const;

  // Feeds the header into a hasher (or recorder): the fields in declaration order, integers u64
  // little-endian. Every digest that commits to a header (the block identifier, the V4 challenge
  // digest, the transcript statement) absorbs it through this one function.
  void absorb(DigestSink& sink) const;
};

struct Coinbase {
  std::uint64_t height = 0;
  std::vector<TxOutput> outputs;

  bool operator==(const Coinbase&) const = default;
  std::string debug() const;

  // Commits to the coinbase under the network identifier of the block that carries it.
  Hash32 commitment(const Hash32& network_id) const;
};

struct Block {
  std::uint32_t version = 0;
  BlockChallenge challenge;
  BlockProof proof;
  Coinbase coinbase;
  std::vector<Transaction> transactions;

  bool operator==(const Block&) const = default;
  std::string debug() const;

  // The block identifier: the version, the challenge and the proof. The coinbase and the
  // transactions enter only through the challenge's transaction root.
  Hash32 block_id() const;
};

}  // namespace vask::consensus
