/*
 * Runs the five ProductionV4 template tools, each checking its paths first, then loading inputs,
 * computing, and only at the end writing new files and one report line. Snapshot fetches a mining
 * template from one peer once an address-policy check passes. Bind takes a stored frozen template
 * and moves it to another nonce. Both finish in publish_bound_template, which writes the nonce's
 * replay coefficients before the template JSON. Prepare concatenates the coefficients of a run of
 * nonces, and the two inspect tools recompute work digests from final-activation bytes and compare
 * them with the frozen target. Every digest comes from the frozen challenge, a nonce, the fixed
 * record's manifest digest and the consensus pins in the MinerConfig.
 */
#include "miner/template_tools.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/descriptor_output.h"
#include "common/hex.h"
#include "consensus/v4_digests.h"
#include "miner/publication.h"
#include "node/address.h"
#include "node/p2p_client.h"
#include "node/peer_connection.h"

namespace vask::miner {
namespace {

using namespace std::chrono_literals;

// Error texts and role labels used by the runners below; the labels are handed to the file helpers
// so each failure names the file's role.
constexpr std::string_view kOutputsMustDiffer =
    "ProductionV4 template and replay coefficient outputs must be different paths";
constexpr std::string_view kNotCompiledRecord = "ProductionV4 fixed artifact record is not the compiled testnet record";
constexpr std::string_view kBatchCountMessage = "ProductionV4 search batch count must be from 1 through 64";
constexpr std::string_view kBatchNonceSpace = "ProductionV4 search batch exceeds the nonce space";
constexpr std::string_view kBatchLength = "ProductionV4 search-batch final activations have the wrong byte length";
constexpr std::string_view kSingleLength = "ProductionV4 final activation has the wrong byte length";
constexpr std::string_view kIncompleteVector = "ProductionV4 final activation is not a complete field vector";
constexpr std::string_view kNoncanonicalValue = "ProductionV4 final activation contains a noncanonical field value";
constexpr std::string_view kBatchCoefficientsLabel = "ProductionV4 search-batch replay coefficients";
constexpr std::string_view kBatchActivationsLabel = "ProductionV4 search-batch final activations";
constexpr std::string_view kWinnerLabel = "ProductionV4 winning final activation";
constexpr std::string_view kFinalActivationLabel = "ProductionV4 final activation";
// Loopback listener named in the address check's peer configuration; the tools never listen.
constexpr std::string_view kCheckListener = "127.0.0.1:30444";

// Splits on '/' and drops empty and "." parts, keeping ".." literally. Example "/a//./b/": parts
// "", "a", "", ".", "b" and a final "" give {"a","b"}. The loop runs while i <= size so the text
// after the last slash is still taken, and i = size + 1 ends it. The leading slash is lost, which
// is why same_path compares it separately. An empty path gives no parts.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

// The config must hold consensus pins; they are dereferenced here.
const pins::Pins& consensus_pins(const MinerConfig& config) { return *config.pins.consensus; }

// Count must be 1 through 64, and the last nonce, start + count - 1, must fit in 64 bits. With
// count 64, start UINT64_MAX - 63 passes (its last nonce is UINT64_MAX), but UINT64_MAX - 62 is
// refused. This guarantees that start_nonce + lane in the batch loops never wraps.
CommandResult<void> ensure_batch_shape(std::uint64_t start_nonce, std::uint32_t count) {
  if (count < 1 || count > kMaxSearchBatchCount) return Err{CommandError::plain(std::string(kBatchCountMessage))};
  if (start_nonce > UINT64_MAX - (count - 1)) return Err{CommandError::plain(std::string(kBatchNonceSpace))};
  return ok_void;
}

// Runs before anything is read or written, so naming one file for both outputs fails with no side
// effects; the comparison is textual, through same_path.
CommandResult<void> ensure_outputs_differ(const std::string& coefficients, const std::string& output) {
  if (same_path(coefficients, output)) return Err{CommandError::plain(std::string(kOutputsMustDiffer))};
  return ok_void;
}

// The challenge digest of `nonce` under the frozen header and the record's model manifest.
Hash32 challenge_digest(const FrozenProductionV4Template& frozen, std::uint64_t nonce,
                        const consensus::BrightweaveV4FixedArtifactRecordV1& record, const MinerConfig& config) {
  return consensus::brightweave_v4_challenge_digest(frozen.challenge, nonce, record.manifest_digest,
                                                    consensus_pins(config));
}

// First digests the activation words against the challenge, refusing partial or noncanonical
// words. Then it combines the manifest digest, the challenge and that digest into the work digest
// that meets_target checks.
CommandResult<Hash32> work_digest(ByteSpan activation, const Hash32& challenge,
                                  const consensus::BrightweaveV4FixedArtifactRecordV1& record,
                                  const MinerConfig& config) {
  const Hash32 final_activation = VASK_TRY(v4_final_activation_digest_from_bytes(challenge, activation));
  return consensus::brightweave_v4_work_digest(record.manifest_digest, challenge, final_activation,
                                               consensus_pins(config));
}

// Binds the template to `nonce` and publishes its coefficients, then the template itself: a
// failed second publication leaves the coefficient file, which names nothing on its own.
CommandResult<void> publish_bound_template(FrozenProductionV4Template frozen, std::uint64_t nonce,
                                           const consensus::BrightweaveV4FixedArtifactRecordV1& record,
                                           const std::string& coefficients_output, const std::string& output,
                                           std::string_view template_label, const MinerConfig& config) {
  // The nonce is stored in this copy before serializing, so the published template names the same
  // nonce its coefficient file was derived from.
  frozen.nonce = nonce;
  const Bytes coefficients =
      production_v4_replay_coefficients(challenge_digest(frozen, nonce, record, config), config.shape);
  // Serialized before either write, so a serialization failure leaves no file at all.
  const std::string text = VASK_TRY(canonical_json(frozen, template_label));
  VASK_TRY(write_new_file(coefficients_output, coefficients, kCoefficientsLabel));
  VASK_TRY(write_new_file(output, as_bytes(text),
                          template_label));
  return ok_void;
}

}  // namespace

// Fixed limits: 5 s to connect, 10 s idle, 300 s for the whole session, and a byte cap of
// 33,554,432 (32 × 1,048,576). The v5 start is off.
node::PeerLimits template_tool_peer_limits() {
  return node::PeerLimits{.connect_timeout = 5s,
                          .idle_timeout = 10s,
                          .total_lifetime = 300s,
                          .max_peers = 64,
                          .max_messages = 512,
                          .max_bytes = 33'554'432,
                          .max_block_frames = 16,
                          .start_v5 = false};
}

Bytes production_v4_replay_coefficients(const Hash32& challenge_digest, const consensus::V4Shape& shape) {
  return consensus::worker_replay_coefficients(challenge_digest, shape);
}

CommandResult<Hash32> v4_final_activation_digest_from_bytes(const Hash32& challenge_digest, ByteSpan bytes) {
  // Field words are 4 bytes each. A 10-byte input is refused here as incomplete before the
  // consensus routine sees it, while an empty span passes this check because 0 % 4 == 0.
  if (bytes.size() % 4 != 0) return Err{CommandError::plain(std::string(kIncompleteVector))};
  const std::optional<Hash32> digest = consensus::final_activation_digest_of_le_words(challenge_digest, bytes);
  // The consensus routine signals a noncanonical word by returning no digest, and that case is
  // reported with this message.
  if (!digest) return Err{CommandError::plain(std::string(kNoncanonicalValue))};
  return *digest;
}

// Builds a one-peer static configuration with the tool limits only to run its client-peer
// validation, which decides whether this peer is admissible under the requested policy. On success
// the caller's flag is returned unchanged.
CommandResult<bool> qualified_template_address_policy(const node::SocketAddress& peer, bool allow_public_peers) {
  const node::StaticPeerConfig config{.peers = {peer},
                                      .limits = template_tool_peer_limits(),
                                      .local_listener = *parse_socket_address(kCheckListener),
                                      .allow_public_peers = allow_public_peers};
  auto valid = config.validate_client_peers();
  if (!valid.ok()) return Err{CommandError::wrap(std::move(valid).error())};
  return allow_public_peers;
}

bool same_path(std::string_view a, std::string_view b) {
  // Absolute and relative paths never match, because path_components drops the leading slash and
  // "/a" and "a" would otherwise both give {"a"}. For example, "/x//y/." equals "/x/y", but
  // "/x/../y" does not equal "/y".
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return path_components(a) == path_components(b);
}

CommandResult<void> ensure_existing_input(const std::string& path, std::string_view label) {
  std::error_code error;
  // Only absolute paths count. With the error_code overload a filesystem error does not throw;
  // is_regular_file returns false instead, so such a path is reported like a missing file.
  // Directories are refused as well.
  if (!path.starts_with('/') || !std::filesystem::is_regular_file(path, error)) {
    return Err{CommandError::plain(fmt::format("{} must be an existing absolute file: {}", label, path))};
  }
  return ok_void;
}

CommandResult<FrozenProductionV4Template> load_frozen_template(const std::string& path, std::string_view label) {
  // Reads at most kFrozenTemplateFileLimit bytes (16,777,216).
  const Bytes bytes = VASK_TRY(read_bounded_file(path, kFrozenTemplateFileLimit, label));
  const std::string_view text = json::as_text(bytes);
  auto parsed = FrozenProductionV4Template::from_json(text);
  if (!parsed.ok()) return Err{CommandError::context(context::parse(path), std::move(parsed).error())};
  const std::string canonical = VASK_TRY(canonical_json(*parsed, label));
  // Byte-for-byte comparison with the re-serialized form refuses any spacing, key order or
  // spelling other than canonical_json's output. A loaded template is therefore exactly the text
  // that publish_bound_template writes.
  if (canonical != text) return Err{CommandError::plain(fmt::format("{} is not canonical JSON", label))};
  return std::move(parsed).value();
}

CommandResult<void> check_frozen_template(const FrozenProductionV4Template& frozen, std::string_view label,
                                          const MinerConfig& config) {
  // Called only for the checks the conversion performs; the converted template itself is
  // discarded.
  VASK_TRY(frozen.into_mining_template());
  // A template from any network other than the pins' mainnet id is refused, even if it is
  // otherwise well-formed.
  if (frozen.challenge.network_id != consensus_pins(config).mainnet_network_id) {
    return Err{CommandError::plain(fmt::format("{} belongs to another network", label))};
  }
  return ok_void;
}

CommandResult<consensus::BrightweaveV4FixedArtifactRecordV1> load_fixed_record(const std::string& path,
                                                                               const MinerConfig& config) {
  // Reads at most 65,536 bytes.
  const Bytes bytes = VASK_TRY(read_bounded_file(path, kFixedArtifactRecordFileLimit, kFixedRecordLabel));
  auto record = consensus::BrightweaveV4FixedArtifactRecordV1::from_json(json::as_text(bytes), consensus_pins(config),
                                                                         config.shape);
  if (!record.ok()) return Err{CommandError::wrap(std::move(record).error())};
  // Parsing has already validated the record against the pins and shape. The digest equality then
  // admits only the single record compiled into the pins.
  if (record->record_digest != consensus_pins(config).v4_fixed_artifact_record_digest) {
    return Err{CommandError::plain(std::string(kNotCompiledRecord))};
  }
  return std::move(record).value();
}

CommandResult<void> write_report_line(std::ostream& out, std::string_view line) {
  // Flushing each line makes a write failure show in the stream state checked next, not later at
  // exit.
  out << line << '\n' << std::flush;
  if (!out) return Err{CommandError::wrap(standard_output_failure(out))};
  return ok_void;
}

CommandResult<void> run_snapshot_v4_template(const SnapshotV4Template& command, const MinerConfig& config,
                                             std::ostream& out) {
  // All four path checks come before the record is loaded or the peer contacted, so bad arguments
  // fail without network traffic.
  VASK_TRY(ensure_existing_input(command.fixed_record, kFixedRecordLabel));
  VASK_TRY(ensure_new_absolute_output(command.coefficients_output, kCoefficientsLabel));
  VASK_TRY(ensure_new_absolute_output(command.output, kTemplateLabel));
  VASK_TRY(ensure_outputs_differ(command.coefficients_output, command.output));
  const auto record = VASK_TRY(load_fixed_record(command.fixed_record, config));
  // A bad payout destination also fails before any peer is contacted.
  auto payout = node::parse_miner_destination(command.miner);
  if (!payout.ok()) return Err{CommandError::wrap(std::move(payout).error())};
  const bool allow = VASK_TRY(qualified_template_address_policy(command.peer, command.allow_public_peers));
  auto fetched = node::request_mining_template_once_with_policy(command.peer, *payout, template_tool_peer_limits(),
                                                                allow, config.pins, *config.clock,
                                                                config.package_directory);
  if (!fetched.ok()) return Err{CommandError::wrap(std::move(fetched).error())};
  // Only the first member of the fetched pair, the mining template, is used; its challenge,
  // coinbase and transactions are moved into the frozen template.
  node::MiningTemplate& mining = fetched->first;
  FrozenProductionV4Template frozen{kFrozenTemplateFormatVersion, std::move(mining.challenge),
                                    std::move(mining.coinbase), std::move(mining.transactions), command.nonce};
  // Height is read here because frozen is moved into publish_bound_template next and the report
  // still needs it.
  const std::uint64_t height = frozen.challenge.height;
  VASK_TRY(publish_bound_template(std::move(frozen), command.nonce, record, command.coefficients_output,
                                  command.output, kTemplateLabel, config));
  return write_report_line(out, fmt::format("Frozen ProductionV4 height {} nonce {} from {}: {} (coefficients: {})",
                                            height, command.nonce, command.peer.to_string(), command.output,
                                            command.coefficients_output));
}

CommandResult<void> run_bind_v4_nonce(const BindV4Nonce& command, const MinerConfig& config, std::ostream& out) {
  VASK_TRY(ensure_existing_input(command.template_path, kSourceTemplateLabel));
  VASK_TRY(ensure_existing_input(command.fixed_record, kFixedRecordLabel));
  VASK_TRY(ensure_new_absolute_output(command.coefficients_output, kCoefficientsLabel));
  VASK_TRY(ensure_new_absolute_output(command.output, kReboundTemplateLabel));
  VASK_TRY(ensure_outputs_differ(command.coefficients_output, command.output));
  // Unlike snapshot, the template comes from a file and must be canonical and belong to the pinned
  // network. Its stored nonce is replaced by command.nonce when published.
  FrozenProductionV4Template frozen = VASK_TRY(load_frozen_template(command.template_path, kSourceTemplateLabel));
  VASK_TRY(check_frozen_template(frozen, kSourceTemplateLabel, config));
  const auto record = VASK_TRY(load_fixed_record(command.fixed_record, config));
  const std::uint64_t height = frozen.challenge.height;
  VASK_TRY(publish_bound_template(std::move(frozen), command.nonce, record, command.coefficients_output,
                                  command.output, kReboundTemplateLabel, config));
  return write_report_line(out, fmt::format("Bound ProductionV4 height {} nonce {}: {} (coefficients: {})", height,
                                            command.nonce, command.output, command.coefficients_output));
}

CommandResult<void> run_prepare_v4_search_batch(const PrepareV4SearchBatch& command, const MinerConfig& config,
                                                std::ostream& out) {
  // The batch shape is checked before any file is touched.
  VASK_TRY(ensure_batch_shape(command.start_nonce, command.count));
  VASK_TRY(ensure_existing_input(command.template_path, kSourceTemplateLabel));
  VASK_TRY(ensure_existing_input(command.fixed_record, kFixedRecordLabel));
  VASK_TRY(ensure_new_absolute_output(command.coefficients_output, kBatchCoefficientsLabel));
  const FrozenProductionV4Template frozen =
      VASK_TRY(load_frozen_template(command.template_path, kSourceTemplateLabel));
  VASK_TRY(check_frozen_template(frozen, kSourceTemplateLabel, config));
  const auto record = VASK_TRY(load_fixed_record(command.fixed_record, config));
  // Lanes are appended in nonce order, so with L bytes per nonce lane i begins at byte i·L; at
  // 7,700 bytes per nonce, lane 3 starts at byte 23,100.
  Bytes coefficients;
  for (std::uint32_t lane = 0; lane < command.count; ++lane) {
    const Bytes lane_coefficients =
        production_v4_replay_coefficients(challenge_digest(frozen, command.start_nonce + lane, record, config),
                                          config.shape);
    coefficients.insert(coefficients.end(), lane_coefficients.begin(), lane_coefficients.end());
  }
  // One write after every lane is computed, so a failure part-way leaves no output file.
  VASK_TRY(write_new_file(command.coefficients_output, coefficients, kBatchCoefficientsLabel));
  return write_report_line(out, fmt::format("Prepared ProductionV4 search batch start_nonce={} count={}: {}",
                                            command.start_nonce, command.count, command.coefficients_output));
}

CommandResult<void> run_inspect_v4_search_batch(const InspectV4SearchBatch& command, const MinerConfig& config,
                                                std::ostream& out) {
  VASK_TRY(ensure_batch_shape(command.start_nonce, command.count));
  VASK_TRY(ensure_existing_input(command.template_path, kSourceTemplateLabel));
  VASK_TRY(ensure_existing_input(command.final_activations, kBatchActivationsLabel));
  VASK_TRY(ensure_existing_input(command.fixed_record, kFixedRecordLabel));
  VASK_TRY(ensure_new_absolute_output(command.winner_final_output, kWinnerLabel));
  const FrozenProductionV4Template frozen =
      VASK_TRY(load_frozen_template(command.template_path, kSourceTemplateLabel));
  VASK_TRY(check_frozen_template(frozen, kSourceTemplateLabel, config));
  const auto record = VASK_TRY(load_fixed_record(command.fixed_record, config));
  // expected is count × lane bytes in 64-bit arithmetic, which cannot overflow for a count of at
  // most 64.
  const std::uint64_t lane_bytes = config.shape.final_activation_bytes();
  const std::uint64_t expected = std::uint64_t{command.count} * lane_bytes;
  // The expected size is also the read cap, so a longer file is not accepted, and the check that
  // follows refuses a shorter one. A count of 4 needs exactly 4·L bytes.
  const Bytes activations = VASK_TRY(read_bounded_file(command.final_activations, expected, kBatchActivationsLabel));
  if (activations.size() != expected) return Err{CommandError::plain(std::string(kBatchLength))};
  const std::string target = to_hex(frozen.challenge.target);
  for (std::uint32_t lane = 0; lane < command.count; ++lane) {
    const std::uint64_t nonce = command.start_nonce + lane;
    // lane is promoted to 64 bits by lane_bytes before multiplying, which gives each lane's offset
    // in the concatenated file.
    const ByteSpan bytes = ByteSpan(activations).subspan(lane * lane_bytes, lane_bytes);
    // A lane with noncanonical words aborts the command only if no earlier lane has already
    // qualified.
    const Hash32 work = VASK_TRY(work_digest(bytes, challenge_digest(frozen, nonce, record, config), record, config));
    // Lanes are tried in order and the first to meet the target wins, so when several nonces
    // qualify the lowest is reported and later lanes are never examined.
    if (!consensus::meets_target(work, frozen.challenge.target)) continue;
    // The winner file is created only for a qualifying lane; the loop returns right after writing
    // it.
    VASK_TRY(write_new_file(command.winner_final_output, bytes, kWinnerLabel));
    return write_report_line(
        out, fmt::format("VASK_V4_SEARCH_BATCH qualified=true start_nonce={} count={} nonce={} lane={} work={} target={}",
                         command.start_nonce, command.count, nonce, lane, to_hex(work), target));
  }
  // No lane qualified: no output file is created, and the line reports qualified=false with the
  // target.
  return write_report_line(out, fmt::format("VASK_V4_SEARCH_BATCH qualified=false start_nonce={} count={} target={}",
                                            command.start_nonce, command.count, target));
}

CommandResult<void> run_inspect_v4_work(const InspectV4Work& command, const MinerConfig& config, std::ostream& out) {
  // Checks the single nonce already bound into the template and writes no file, only the report
  // line.
  VASK_TRY(ensure_existing_input(command.template_path, kTemplateLabel));
  VASK_TRY(ensure_existing_input(command.final_activation, kFinalActivationLabel));
  VASK_TRY(ensure_existing_input(command.fixed_record, kFixedRecordLabel));
  const FrozenProductionV4Template frozen = VASK_TRY(load_frozen_template(command.template_path, kTemplateLabel));
  VASK_TRY(check_frozen_template(frozen, kTemplateLabel, config));
  const auto record = VASK_TRY(load_fixed_record(command.fixed_record, config));
  const std::uint64_t activation_bytes = config.shape.final_activation_bytes();
  const Bytes activation =
      VASK_TRY(read_bounded_file(command.final_activation, activation_bytes, kFinalActivationLabel));
  // The activation must be exactly one lane long; the read cap already refuses longer files.
  if (activation.size() != activation_bytes) return Err{CommandError::plain(std::string(kSingleLength))};
  const Hash32 work =
      VASK_TRY(work_digest(activation, challenge_digest(frozen, frozen.nonce, record, config), record, config));
  return write_report_line(out, fmt::format("VASK_V4_WORK qualified={} nonce={} work={} target={}",
                                            consensus::meets_target(work, frozen.challenge.target), frozen.nonce,
                                            to_hex(work), to_hex(frozen.challenge.target)));
}

}  // namespace vask::miner
