// The V4 template tools of the block road: snapshot a node's template with a nonce, rebind a
// frozen template to another nonce, prepare the replay coefficients of a run of nonces, and
// check final activations against the frozen target. They meet the other stages only through
// files, and every output is a new file published after all checks and computations succeeded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "consensus/fixed_artifact.h"
#include "miner/command.h"
#include "miner/command_error.h"
#include "miner/config.h"
#include "miner/frozen_template.h"
#include "node/peer_session.h"

namespace vask::miner {

inline constexpr std::uint64_t kFrozenTemplateFileLimit = 16'777'216;
inline constexpr std::uint64_t kFixedArtifactRecordFileLimit = 65'536;
inline constexpr std::uint32_t kMaxSearchBatchCount = 64;

inline constexpr std::string_view kTemplateLabel = "ProductionV4 template";
inline constexpr std::string_view kSourceTemplateLabel = "ProductionV4 source template";
inline constexpr std::string_view kReboundTemplateLabel = "ProductionV4 rebound template";
inline constexpr std::string_view kFixedRecordLabel = "ProductionV4 fixed artifact record";
inline constexpr std::string_view kCoefficientsLabel = "ProductionV4 replay coefficients";

// The limits of every node conversation of the template tools and of block submission.
node::PeerLimits template_tool_peer_limits();

// The replay-coefficient bytes of one nonce's challenge digest, as the replay worker reads them
// (7,700 at the production shape).
Bytes production_v4_replay_coefficients(const Hash32& challenge_digest,
                                        const consensus::V4Shape& shape = consensus::kProductionV4Shape);

// The final-activation digest of little-endian field words of any count (no copy of the input),
// through the consensus digest's own word check and hash. A length that is not whole words is
// refused first, then a noncanonical word.
CommandResult<Hash32> v4_final_activation_digest_from_bytes(const Hash32& challenge_digest, ByteSpan bytes);

// The address check made before any node conversation; the result is the address policy
// (allow_public_peers) handed to that conversation.
CommandResult<bool> qualified_template_address_policy(const node::SocketAddress& peer, bool allow_public_peers);

// Whether two paths name the same path component by component: repeated separators and "."
// components do not count, ".." does (nothing is looked up on disk).
bool same_path(std::string_view a, std::string_view b);

// The steps the tools share.
CommandResult<void> ensure_existing_input(const std::string& path, std::string_view label);
// Reads, parses and requires the canonical form; `label` names the template's role.
CommandResult<FrozenProductionV4Template> load_frozen_template(const std::string& path, std::string_view label);
// The format version and the compiled network.
CommandResult<void> check_frozen_template(const FrozenProductionV4Template& frozen, std::string_view label,
                                          const MinerConfig& config);
// Reads and validates the fixed-artifact record and compares its digest with the compiled one.
CommandResult<consensus::BrightweaveV4FixedArtifactRecordV1> load_fixed_record(const std::string& path,
                                                                               const MinerConfig& config);

// The five tools.
CommandResult<void> run_snapshot_v4_template(const SnapshotV4Template& command, const MinerConfig& config,
                                             std::ostream& out);
CommandResult<void> run_bind_v4_nonce(const BindV4Nonce& command, const MinerConfig& config, std::ostream& out);
CommandResult<void> run_prepare_v4_search_batch(const PrepareV4SearchBatch& command, const MinerConfig& config,
                                                std::ostream& out);
CommandResult<void> run_inspect_v4_search_batch(const InspectV4SearchBatch& command, const MinerConfig& config,
                                                std::ostream& out);
CommandResult<void> run_inspect_v4_work(const InspectV4Work& command, const MinerConfig& config, std::ostream& out);

// Writes one report line and its line feed, flushed; a stream that does not take it fails the
// command with "failed to write to standard output: ...".
CommandResult<void> write_report_line(std::ostream& out, std::string_view line);

}  // namespace vask::miner
