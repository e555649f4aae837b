/*
 * Proves the mainnet launch and hands out the resulting profile. The release gate over the
 * compiled pins runs first, then the clock is checked against the genesis timestamp, then the plan
 * and beacon sidecars are read with a byte bound and authenticated against the pinned plan digest.
 * The proven profile must equal the compiled mainnet profile apart from its genesis hash, and it
 * must pass the same profile-to-authority rule used when network parameters are built. A
 * mutex-guarded cell keeps the first success for the whole process and never stores a failure. The
 * launch-info JSON reuses the gate and the plan check but reads neither the clock nor the beacon.
 */
#include "node/mainnet_runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/bounded_file.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/sha256.h"
#include "consensus/block_codec.h"
#include "consensus/economics.h"
#include "launch/certificate.h"
#include "launch/launch_info.h"
#include "node/duziz_candidate.h"
#include "node/release_gate.h"

namespace vask::node {
namespace {

// 16,777,216 is 2^24 bytes (16 MiB); require_authenticated_profile demands that the consensus pins
// give exactly this block limit for the mainnet network id.
constexpr std::uint64_t kMainnetMaxBlockBytes = 16777216;
// 13,631,488 is 13 × 2^20 bytes; like the block limit, it is compared for exact equality with the
// consensus pins' proof limit.
constexpr std::uint64_t kMainnetMaxProofBytes = 13631488;

using pins::all_zero;

// The release gate over the compiled records; also requires a release source commit.
NodeResult<std::string> pass_release_gate(const NodePins& pins) {
  // Without a source commit pin nothing else is checked; on success the commit string is what both
  // callers return or publish.
  if (!pins.launch->source_commit) return Err{NodeError::launch_evidence("compiled mainnet release pin is absent")};
  std::string commit(*pins.launch->source_commit);
  // A gate failure's message text is carried into MainnetLaunchEvidence, and the checked commit is
  // returned so the launch-info document publishes the same value that passed the gate.
  auto gate = validate_mainnet_release(compiled_activation_profile(pins), compiled_release_pins(pins),
                                       compiled_expected_network_id(pins), commit, pins);
  if (!gate) return Err{NodeError::launch_evidence(gate.error())};
  return commit;
}

// An explicit directory, such as a test passes, is used as given and not checked for existence;
// otherwise the running executable's directory is used.
NodeResult<std::string> package_directory_or_running(const std::optional<std::string>& package_directory) {
  if (package_directory) return *package_directory;
  return running_package_directory();
}

// Example: package directory /opt/x and name MAINNET-PLAN.json give /opt/x/<sidecar
// directory>/MAINNET-PLAN.json.
std::string sidecar_path(const std::string& package_directory, std::string_view name) {
  return (std::filesystem::path(package_directory) / kSidecarDirectory / name).string();
}

// Owns the descriptor from open_regular_file so that every early return in read_bounded_file
// closes it; the result of close is ignored.
struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

}  // namespace

NodeResult<AuthenticatedMainnetRuntime> AuthenticatedMainnetRuntime::authenticate(ByteSpan plan_bytes,
                                                                                  ByteSpan beacon_bytes,
                                                                                  const Hash32& pin, std::uint64_t now,
                                                                                  const NodePins& pins) {
  // The plan is checked against the pin before the beacon is parsed, so a wrong plan is reported
  // as a pin mismatch whatever the beacon holds.
  auto plan = MainnetLaunchPlan::parse_pinned(plan_bytes, pin, pins);
  if (!plan) return Err{NodeError::launch_evidence("plan does not match the release pin")};
  auto certificate = launch::parse_certificate(beacon_bytes);
  if (!certificate) return Err{NodeError::launch_evidence("invalid beacon encoding")};
  // Before the genesis timestamp the launch is reported as not yet due (MainnetLaunchRequired),
  // not as bad evidence, even when both files parse.
  if (now < kMainnetGenesisTimestamp) return Err{NodeError::launch_required()};
  auto verified = plan->authenticate_genesis(*certificate, now, pins);
  if (!verified) return Err{NodeError::launch_evidence("signature or round does not match")};
  auto profile = plan->profile_after_launch(*verified, pins);
  if (!profile) return Err{NodeError::launch_evidence("genesis does not belong to this plan")};
  // The stored digest is the pin the plan was matched against; require_authenticated_profile later
  // refuses it when it is all zero.
  return AuthenticatedMainnetRuntime{pin, std::move(profile).value()};
}

NodeResult<void> require_authenticated_profile(const NetworkProfile& profile,
                                               const AuthenticatedMainnetRuntime* authority, const NodePins& pins) {
  // Non-mainnet profiles need no launch, but pairing one with a mainnet authority is refused, so
  // an authority cannot lend its checks to another network.
  if (profile.kind != kMainnetKind) {
    if (authority != nullptr)
      return Err{NodeError::launch_evidence("mainnet authority cannot be used for another network")};
    return ok_void;
  }
  if (authority == nullptr) return Err{NodeError::launch_required()};
  // The defaulted operator== compares every profile field, so any change after authentication,
  // genesis hash included, fails here; a mainnet profile must also select the production V4 proof
  // profile.
  if (!(profile == authority->profile) || profile.proof_profile != kProductionV4ProofProfile ||
      all_zero(authority->launch_plan_digest))
    return Err{NodeError::launch_evidence("network profile was changed after authentication")};
  // The consensus pins must give exactly the block limit, proof limit and minimum fee above for
  // this network id; any other value, larger or smaller, is refused.
  if (consensus::max_block_bytes_for_network(profile.network_id, *pins.consensus) != kMainnetMaxBlockBytes ||
      consensus::max_proof_bytes_for_network(profile.network_id, *pins.consensus) != kMainnetMaxProofBytes ||
      consensus::minimum_transaction_fee(profile.network_id, *pins.consensus) != kMinimumTransactionFeeAtoms)
    return Err{NodeError::launch_evidence("mainnet wire and fee policy is not pinned")};
  return ok_void;
}

NodeResult<Bytes> read_bounded_file(const std::string& path, std::uint64_t max_bytes) {
  // Failures of open_regular_file are mapped: ENOENT on open means the launch is not published
  // yet, while other open errors, read errors and every other kind become distinct evidence
  // messages.
  auto opened = open_regular_file(path);
  if (!opened) {
    const auto& e = opened.error();
    switch (e.kind) {
      case BoundedReadErrorKind::Open:
        if (e.sys_errno == ENOENT) return Err{NodeError::launch_required()};
        return Err{NodeError::launch_evidence("cannot read launch sidecar")};
      case BoundedReadErrorKind::Read: return Err{NodeError::launch_evidence("cannot inspect launch sidecar")};
      default: return Err{NodeError::launch_evidence("launch sidecar is not a bounded regular file")};
    }
  }
  Fd fd{opened.value()};
  struct stat st {};
  // fstat on the open descriptor inspects the file that was actually opened, not whatever the path
  // names later.
  if (::fstat(fd.fd, &st) != 0) return Err{NodeError::launch_evidence("cannot inspect launch sidecar")};
  // The reported size is only a first check; the read loop below enforces the limit on the bytes
  // actually read.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return Err{NodeError::launch_evidence("launch sidecar is not a bounded regular file")};
  // One spare byte detects a file that grew after fstat: with max_bytes 4 and a file grown to 6
  // bytes, the loop fills all 5 bytes, got is 5 and the read is refused.
  Bytes out(static_cast<std::size_t>(max_bytes) + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other read failure ends the attempt.
      if (errno == EINTR) continue;
      return Err{NodeError::launch_evidence("cannot read launch sidecar")};
    }
    // End of file; a file shorter than the buffer is accepted and trimmed below.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return Err{NodeError::launch_evidence("launch sidecar exceeds its byte limit")};
  // Trims to the bytes read, so an empty file yields an empty buffer.
  out.resize(got);
  return out;
}

NodeResult<std::string> running_package_directory() {
  std::error_code ec;
  // /proc/self/exe names the running executable on Linux; when the link cannot be read the result
  // is an evidence error with no fallback.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return Err{NodeError::launch_evidence("cannot resolve package directory")};
  std::filesystem::path parent = exe.parent_path();
  // An executable path with no directory part is refused rather than taken as the current
  // directory.
  if (parent.empty() || !exe.has_parent_path()) return Err{NodeError::launch_evidence("package directory is absent")};
  return parent.string();
}

NodeResult<AuthenticatedMainnetRuntime> authenticate_mainnet_runtime(
    const NodePins& pins, const Clock& clock, const std::optional<std::string>& package_directory) {
  // The gate runs before the clock is read and before any file is touched, so a build with bad
  // release pins fails the same way at any time.
  VASK_TRY(pass_release_gate(pins));
  std::int64_t seconds = clock.unix_seconds();
  // A clock before the Unix epoch is its own error rather than being cast to a huge unsigned time.
  if (seconds < 0) return Err{NodeError(NodeErrorKind::InvalidSystemTime)};
  const auto now = static_cast<std::uint64_t>(seconds);
  // Checked here as well as in authenticate, so before launch no sidecar is read and a missing
  // file cannot surface as a different error.
  if (now < kMainnetGenesisTimestamp) return Err{NodeError::launch_required()};
  std::string directory = VASK_TRY(package_directory_or_running(package_directory));
  Bytes plan = VASK_TRY(read_bounded_file(sidecar_path(directory, kPlanFileName), kMaxPlanBytes));
  Bytes beacon =
      VASK_TRY(read_bounded_file(sidecar_path(directory, launch::kBeaconFileName), launch::kBeaconFileMaxBytes));
  AuthenticatedMainnetRuntime runtime =
      VASK_TRY(AuthenticatedMainnetRuntime::authenticate(plan, beacon, pins.launch->launch_plan_digest, now, pins));
  NetworkProfile expected = compiled_mainnet_profile(pins);
  // The compiled profile has an all-zero genesis hash; copying the proven hash in lets every other
  // field be compared exactly.
  expected.genesis_hash = runtime.profile.genesis_hash;
  if (!(runtime.profile == expected))
    return Err{NodeError::launch_evidence("launch plan disagrees with compiled runtime parameters")};
  // Re-checks the proven profile against its own authority, which also verifies the consensus
  // block, proof and fee pins.
  VASK_TRY(require_authenticated_profile(runtime.profile, &runtime, pins));
  return runtime;
}

NodeResult<std::shared_ptr<const AuthenticatedMainnetRuntime>> MainnetRuntimeCell::get(
    const NodePins& pins, const Clock& clock, const std::optional<std::string>& package_directory) {
  {
    // Once a runtime is stored it is returned without authenticating again, whatever pins, clock
    // or directory this call passes.
    std::lock_guard lock(mu_);
    if (runtime_) return runtime_;
  }
  // Runs unlocked so that slow file reads do not block readers; a failure returns here and leaves
  // the cell empty for the next call.
  auto runtime = VASK_TRY(authenticate_mainnet_runtime(pins, clock, package_directory));
  std::lock_guard lock(mu_);
  // If another thread stored a runtime in the meantime, this one is dropped and both callers share
  // the first.
  if (!runtime_) runtime_ = std::make_shared<const AuthenticatedMainnetRuntime>(std::move(runtime));
  return runtime_;
}

NodeResult<std::shared_ptr<const AuthenticatedMainnetRuntime>> compiled_mainnet_runtime(
    const NodePins& pins, const Clock& clock, const std::optional<std::string>& package_directory) {
  // A function-local static is initialized once even under concurrent first calls; the first
  // successful call's arguments decide the runtime for the whole process.
  static MainnetRuntimeCell cell;
  return cell.get(pins, clock, package_directory);
}

NodeResult<void> ensure_compiled_launch_ready(const NodePins& pins, const Clock& clock,
                                              const std::optional<std::string>& package_directory) {
  // This build's compiled network profile is the mainnet profile, so it always needs its launch.
  VASK_TRY(compiled_mainnet_runtime(pins, clock, package_directory));
  return ok_void;
}

NodeResult<std::string> canonical_mainnet_launch_info_json(const NodePins& pins,
                                                           const std::optional<std::string>& package_directory) {
  // No clock or beacon is involved, so the document can be produced before launch, though still
  // only after the release gate and with a plan that matches the pin.
  std::string commit = VASK_TRY(pass_release_gate(pins));
  std::string directory = VASK_TRY(package_directory_or_running(package_directory));
  Bytes bytes = VASK_TRY(read_bounded_file(sidecar_path(directory, kPlanFileName), kMaxPlanBytes));
  auto plan = MainnetLaunchPlan::parse_pinned(bytes, pins.launch->launch_plan_digest, pins);
  if (!plan) return Err{NodeError::launch_evidence("plan does not match the release pin")};
  // The plan is checked against the compiled profile as a template, since no genesis hash exists
  // yet.
  if (!plan->validate_profile_template(compiled_mainnet_profile(pins), pins))
    return Err{NodeError::launch_evidence("launch plan disagrees with compiled runtime parameters")};
  auto release = compiled_release_pins(pins);
  auto evidence = canonical_mainnet_activation_evidence_json(compiled_activation_profile(pins), release,
                                                             compiled_expected_network_id(pins), commit, pins);
  if (!evidence) return Err{NodeError::launch_evidence(evidence.error())};
  // The evidence is parsed back only to lift one member; the hash below covers the evidence text
  // exactly as returned, not a re-serialization.
  auto evidence_value = json::parse(*evidence);
  if (!evidence_value) return Err{NodeError::json(std::move(evidence_value).error())};
  json::Value trust = json::Value::null();
  // If proof_activation or its activation_approval_trust member is absent, proof_approval_trust is
  // written as JSON null.
  if (const auto* activation = evidence_value->find("proof_activation"))
    if (const auto* t = activation->find("activation_approval_trust")) trust = *t;

  json::Value doc = json::Value::object();
  doc.set("activation_evidence_sha256", json::Value::string(to_hex(sha256(*evidence))));
  doc.set("beacon_round", json::Value::u64(launch::kLaunchRound));
  doc.set("format", json::Value::string(std::string(launch::launch_info::kFormat)));
  doc.set("format_version", json::Value::u64(launch::launch_info::kFormatVersion));
  doc.set("genesis_policy", json::Value::string(std::string(launch::launch_info::kGenesisPolicy)));
  doc.set("launch_plan", json::to_value(*plan));
  doc.set("mainnet_approval_manifest_sha256", json::Value::string(*release.approval_manifest_sha256));
  doc.set("mining_start_utc", json::Value::string(std::string(launch::launch_info::kMiningStartUtc)));
  doc.set("proof_approval_trust", std::move(trust));
  doc.set("source_commit", json::Value::string(commit));
  doc.set("source_release_utc", json::Value::string(std::string(launch::launch_info::kSourceReleaseUtc)));
  // Sorted members and compact writing make the output byte-stable for the same pins and plan; the
  // insertion order above has no effect.
  return json::write_compact(doc, json::Order::Sorted) + "\n";
}

}  // namespace vask::node
