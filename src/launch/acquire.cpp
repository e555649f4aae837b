/*
 * Obtains a verified beacon certificate for one launch round and publishes it as a file in a
 * package directory. acquire_for_runtime asks a runtime executable for its launch info and
 * resolves the executable's real directory. acquire_for_package checks that info against the
 * compiled identity to get the plan digest, then loops: it waits until mining start and accepts an
 * already published file if it verifies. Otherwise it asks each relay in turn through a child
 * command and publishes the first verified certificate. Publication writes and syncs a temporary
 * file, renames it into place without replacing, then reads the result back through read_existing.
 * A shared atomic cancel flag is checked between steps and during waits.
 */
#include "launch/acquire.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "common/bounded_file.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/random.h"
#include "launch/launch_info.h"
#include "launch/verification.h"
#include "pins/launcher.h"

namespace vask::launch {
namespace {

// Builds an error that carries only its kind; file errors go through AcquireError::publication
// with an IoError instead.
AcquireError failure(AcquireErrorKind kind) { return AcquireError::make(kind); }

// Before mining start the clock is polled every second, and after a pass over the relays that
// found nothing the next pass waits five seconds; both waits go to sleep_unless_stopped with
// kWaitSlice as the slice.
constexpr auto kBeforeLaunchWait = std::chrono::seconds(1);
constexpr auto kRelayRetryWait = std::chrono::seconds(5);
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// These intervals throttle repeated notices; both kinds go through one Notices object, so they act
// on the same last-written time.
constexpr auto kBeforeLaunchNoticeEvery = std::chrono::seconds(60);
constexpr auto kRetryNoticeEvery = std::chrono::seconds(30);

constexpr std::string_view kWaitingForMainnet =
    "Waiting for mainnet: October 3 at noon US Central (17:00 UTC). Ctrl+C stops this launcher.";

bool is_directory(const std::string& path) {
  // ::stat follows symbolic links, so a link to a directory also counts; any stat failure reads as
  // not a directory.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the leading slash is checked; the path is not normalised here.
bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool is_string(const json::Value* v, std::string_view expected) {
  // A missing key arrives as a null pointer and fails the check, as does a value of another kind.
  return v && v->kind() == json::Value::Kind::String && v->as_string() == expected;
}

bool is_unsigned(const json::Value* v, std::uint64_t expected) {
  // The number must be an unsigned integer equal to expected; negative or otherwise non-unsigned
  // numbers fail.
  return v && v->kind() == json::Value::Kind::Number && v->as_number().is_unsigned() &&
         v->as_number().as_u64() == expected;
}

// The wall clock in whole seconds since the epoch, or Clock before the epoch.
Result<std::uint64_t, AcquireError> wall_seconds(const Clock& clock) {
  const std::int64_t now = clock.unix_seconds();
  // A time before the epoch cannot be compared with the unsigned launch times, so it ends
  // acquisition with Clock.
  if (now < 0) return Err{failure(AcquireErrorKind::Clock)};
  return static_cast<std::uint64_t>(now);
}

// The waiting notices share one notice time: a notice is written when none was written yet or
// the last one is at least `every` old.
class Notices {
 public:
  explicit Notices(const LaunchConfig& config) : config_(config) {}
  // The first call always writes. Worked: after a before-launch notice at second 0, a retry notice
  // at second 10 with every = 30 writes nothing until second 30, because both kinds share last_.
  void maybe_write(std::string_view line, std::chrono::seconds every) {
    const Nanos now = config_.clock->monotonic();
    if (written_ && now - last_ < every) return;
    // A configured notice callback replaces the standard error output; stderr is flushed so each
    // line shows at once.
    if (config_.notice) {
      config_.notice(line);
    } else {
      fmt::print(stderr, "{}\n", line);
      std::fflush(stderr);
    }
    last_ = now;
    written_ = true;
  }

 private:
  // Held by reference, so the LaunchConfig must outlive this object, as it does in
  // acquire_for_package.
  const LaunchConfig& config_;
  bool written_ = false;
  Nanos last_{};
};

// Waits `length` in slices, ending with Cancelled when the flag is set during or after it.
Result<void, AcquireError> wait_for(const LaunchConfig& config, Nanos length, const std::atomic<bool>& cancel) {
  // A stop reported by the sleep and a flag set just after a complete sleep both end in Cancelled,
  // so the caller's loop stops in either case.
  if (sleep_unless_stopped(*config.clock, length, kWaitSlice, cancel)) return Err{failure(AcquireErrorKind::Cancelled)};
  if (cancel.load(std::memory_order_acquire)) return Err{failure(AcquireErrorKind::Cancelled)};
  return ok_void;
}

// One relay: its verified certificate, or nullopt to move on to the next relay.
Result<std::optional<BeaconCertificate>, AcquireError> fetch_from_relay(const LaunchConfig& config,
                                                                        std::string_view relay,
                                                                        const Hash32& plan_digest, std::uint64_t now,
                                                                        const std::atomic<bool>& cancel) {
  // The relay's answer is the child's output, capped at kRelayResponseLimit bytes and at the
  // configured child time limit.
  auto response =
      bounded_output(relay_request(config, relay), kRelayResponseLimit, cancel, config.child_time_limit_seconds);
  if (!response.ok()) {
    // Only cancellation ends the search; any other error from the child command moves on to the
    // next relay.
    if (response.error().kind() == AcquireErrorKind::Cancelled) return Err{std::move(response).error()};
    return std::optional<BeaconCertificate>();
  }
  auto certificate = parse_certificate(*response);
  // A response that does not parse, or does not verify for this plan digest, time and identity, is
  // treated like an unreachable relay.
  if (!certificate.ok()) return std::optional<BeaconCertificate>();
  if (!verify_mainnet_launch(plan_digest, *certificate, now, config.identity).ok()) {
    return std::optional<BeaconCertificate>();
  }
  return std::optional<BeaconCertificate>(std::move(certificate).value());
}

// A temporary name beside the target: ".tmp" and six characters from A-Z, a-z, 0-9.
std::string temporary_path(const std::filesystem::path& directory) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) {
    // 62 does not divide 2^64, but the bias of a 64-bit draw is far below any concern here.
    name.push_back(kAlphabet[os_random_u64() % kAlphabet.size()]);
  }
  return (directory / name).string();
}

// Removes the temporary file on every path where it was not moved into place.
class TemporaryFile {
 public:
  TemporaryFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Runs on every return path of publish: the descriptor is always closed and, unless moved() was
  // called, the temporary name is removed.
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!moved_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void moved() { moved_ = true; }

 private:
  std::string path_;
  int fd_;
  bool moved_ = false;
};

Result<void, AcquireError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may accept only part of the text, so the loop drops what was written and retries the
    // rest; an interrupted call is retried, and any other error becomes a publication error.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{AcquireError::publication(IoError(errno, "write the launch beacon"))};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_void;
}

// The beacon file at `path` holds exactly `certificate` and verifies.
Result<void, AcquireError> confirm(const std::string& path, const BeaconCertificate& certificate,
                                   const Hash32& plan_digest, std::uint64_t now, const BeaconIdentity& identity) {
  // Goes through read_existing, so a file that fails to parse or verify is rejected before any
  // field is compared.
  auto existing = VASK_TRY(read_existing(path, plan_digest, now, identity));
  // A missing file also counts as a mismatch; the round and the signature must both equal those of
  // the certificate being published.
  if (!existing || existing->round != certificate.round || existing->signature != certificate.signature) {
    return Err{failure(AcquireErrorKind::InvalidExisting)};
  }
  return ok_void;
}

}  // namespace

const std::vector<std::string>& compiled_relays() {
  // Built once, on the first call, from the compiled relay list; later calls return the same
  // vector.
  static const std::vector<std::string> relays(pins::kBeaconRelays.begin(), pins::kBeaconRelays.end());
  return relays;
}

std::string relay_request_url(std::string_view relay, const BeaconIdentity& identity) {
  // Worked: relay R, chain name C and round 7 give R/v2/beacons/C/rounds/7.
  return fmt::format("{}/v2/beacons/{}/rounds/{}", relay, identity.chain_name, identity.round);
}

ChildCommand relay_request(const LaunchConfig& config, std::string_view relay) {
  // The curl options ignore any user configuration file, keep output silent, fail on HTTP errors
  // and allow only HTTPS. They also limit the connection to 3 seconds, the whole transfer to 8
  // seconds and the file to 4096 bytes.
  return ChildCommand{config.curl,
                      {"--disable", "--silent", "--fail", "--proto", "=https", "--connect-timeout", "3", "--max-time",
                       "8", "--max-filesize", "4096", relay_request_url(relay, config.identity)}};
}

Result<Hash32, AcquireError> launch_plan_digest_from_info(ByteSpan launch_info, const BeaconIdentity& identity) {
  // Every rejection below maps to RuntimeIdentity, so the caller learns only that the runtime's
  // launch info does not match this build.
  const auto identity_error = [] { return Err{failure(AcquireErrorKind::RuntimeIdentity)}; };
  auto parsed = json::parse(launch_info);
  if (!parsed.ok() || !parsed->is_object()) return identity_error();
  const json::Value& info = *parsed;
  // Each field must equal the value compiled into launch_info exactly, and beacon_round must equal
  // the identity's round, so a runtime built for another launch is refused.
  if (!is_string(info.find("format"), launch_info::kFormat)) return identity_error();
  if (!is_unsigned(info.find("format_version"), launch_info::kFormatVersion)) return identity_error();
  if (!is_string(info.find("source_release_utc"), launch_info::kSourceReleaseUtc)) return identity_error();
  if (!is_string(info.find("mining_start_utc"), launch_info::kMiningStartUtc)) return identity_error();
  if (!is_string(info.find("genesis_policy"), launch_info::kGenesisPolicy)) return identity_error();
  if (!is_unsigned(info.find("beacon_round"), identity.round)) return identity_error();
  const json::Value* plan = info.find("launch_plan");
  // launch_plan must be an object holding launch_plan_digest as a string.
  const json::Value* digest = plan && plan->is_object() ? plan->find("launch_plan_digest") : nullptr;
  if (!digest || digest->kind() != json::Value::Kind::String) return identity_error();
  // Decoded by from_hex_fixed<32> with HexCase::LowerOnly; a failed decode is refused like any
  // other mismatch.
  const auto bytes = from_hex_fixed<32>(digest->as_string(), HexCase::LowerOnly);
  if (!bytes) return identity_error();
  if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) return identity_error();
  return *bytes;
}

Result<std::optional<BeaconCertificate>, AcquireError> read_existing(const std::string& beacon_path,
                                                                     const Hash32& plan_digest, std::uint64_t now,
                                                                     const BeaconIdentity& identity) {
  // The read is capped at kMaxCertificateBytes.
  auto bytes = read_bounded_file(beacon_path, kMaxCertificateBytes);
  if (!bytes.ok()) {
    const BoundedReadError& e = bytes.error();
    // Only a file that does not exist when opened means nothing is published yet. Any other read
    // error, and any parse or verification failure below, is InvalidExisting, which ends
    // acquisition rather than overwriting the file.
    if (e.kind == BoundedReadErrorKind::Open && e.sys_errno == ENOENT) return std::optional<BeaconCertificate>();
    return Err{failure(AcquireErrorKind::InvalidExisting)};
  }
  auto certificate = parse_certificate(*bytes);
  if (!certificate.ok()) return Err{failure(AcquireErrorKind::InvalidExisting)};
  if (!verify_mainnet_launch(plan_digest, *certificate, now, identity).ok()) {
    return Err{failure(AcquireErrorKind::InvalidExisting)};
  }
  return std::optional<BeaconCertificate>(std::move(certificate).value());
}

Result<void, AcquireError> publish(const std::string& beacon_path, const BeaconCertificate& certificate,
                                   const Hash32& plan_digest, std::uint64_t now, const std::atomic<bool>& cancel,
                                   const BeaconIdentity& identity) {
  // Cancellation is checked before anything is created on disk.
  if (cancel.load(std::memory_order_acquire)) return Err{failure(AcquireErrorKind::Cancelled)};
  const std::filesystem::path target(beacon_path);
  // The temporary file is created in the target's directory so the rename stays within one
  // directory; a bare name such as beacon.json, or the root path, is refused.
  if (!target.has_parent_path() || target.parent_path() == target) return Err{failure(AcquireErrorKind::RuntimePath)};

  const std::string temporary = temporary_path(target.parent_path());
  // O_EXCL with O_NOFOLLOW creates only a new file, failing if the random name already exists,
  // even as a symbolic link; mode 0600 limits it to the owner.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err{AcquireError::publication(IoError(errno, "create " + temporary))};
  // From here the file object owns the descriptor and removes the temporary name on any early
  // return.
  TemporaryFile file(temporary, fd);

  VASK_TRY(write_all(file.fd(), certificate_to_json(certificate) + "\n"));
  // The contents are synced before the rename so they reach the disk before the published name
  // appears.
  if (::fsync(file.fd()) != 0) {
    return Err{AcquireError::publication(IoError(errno, "sync " + temporary))};
  }
  // Last cancellation check; once the rename succeeds, the beacon stays published.
  if (cancel.load(std::memory_order_acquire)) return Err{failure(AcquireErrorKind::Cancelled)};

  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a file already there,
  // so an existing beacon is never overwritten.
  if (::renameat2(AT_FDCWD, file.path().c_str(), AT_FDCWD, beacon_path.c_str(), RENAME_NOREPLACE) == 0) {
    file.moved();
    // The descriptor still names the published file.
    if (::fsync(file.fd()) != 0) {
      return Err{AcquireError::publication(IoError(errno, "sync " + beacon_path))};
    }
  } else if (errno == EEXIST) {
    // Another launcher published first: its file must hold this same certificate.
    VASK_TRY(confirm(beacon_path, certificate, plan_digest, now, identity));
  } else {
    // Any other rename failure leaves the temporary file for the destructor to remove.
    return Err{AcquireError::publication(IoError(errno, "publish " + beacon_path))};
  }
  // A final read-back: publish succeeds only if the file now at beacon_path parses, verifies and
  // carries this certificate's round and signature.
  return confirm(beacon_path, certificate, plan_digest, now, identity);
}

Result<std::string, AcquireError> acquire_for_package(const std::string& package_directory, ByteSpan launch_info,
                                                      bool wait, const std::atomic<bool>& cancel,
                                                      const LaunchConfig& config) {
  // The package directory must be given as an absolute path to an existing directory.
  if (!is_absolute(package_directory) || !is_directory(package_directory)) {
    return Err{failure(AcquireErrorKind::RuntimePath)};
  }
  // The size limit is enforced before parsing.
  if (launch_info.size() > kLaunchInfoLimit) return Err{failure(AcquireErrorKind::Oversized)};
  const Hash32 plan_digest = VASK_TRY(launch_plan_digest_from_info(launch_info, config.identity));

  // The beacon lives at package_directory / kBeaconDirectory / kBeaconFileName, which is also the
  // path returned on success.
  const std::string beacon_path =
      (std::filesystem::path(package_directory) / kBeaconDirectory / kBeaconFileName).string();
  if (cancel.load(std::memory_order_acquire)) return Err{failure(AcquireErrorKind::Cancelled)};

  Notices notices(config);
  const std::string retry_notice =
      fmt::format("Waiting for verified launch round {}; retrying the same round.", config.identity.round);
  // Each pass reads the wall clock afresh, so the before-launch check and the verification time
  // follow real time across retries.
  for (;;) {
    const std::uint64_t now = VASK_TRY(wall_seconds(*config.clock));
    if (now < kMiningStart) {
      // Without wait, an early call fails at once with BeforeLaunch; with wait, the loop polls
      // every kBeforeLaunchWait and writes a notice at most once per kBeforeLaunchNoticeEvery.
      if (!wait) return Err{failure(AcquireErrorKind::BeforeLaunch)};
      notices.maybe_write(kWaitingForMainnet, kBeforeLaunchNoticeEvery);
      VASK_TRY(wait_for(config, kBeforeLaunchWait, cancel));
      continue;
    }

    // A verified file already at the path ends acquisition without contacting any relay; a file
    // that fails the checks ends it with InvalidExisting.
    const auto existing = VASK_TRY(read_existing(beacon_path, plan_digest, now, config.identity));
    if (existing) return beacon_path;

    std::optional<BeaconCertificate> fetched;
    // Relays are tried in the configured order and the first verified certificate wins; with no
    // relays configured, fetched stays empty.
    for (const std::string& relay : config.relays) {
      if (cancel.load(std::memory_order_acquire)) return Err{failure(AcquireErrorKind::Cancelled)};
      fetched = VASK_TRY(fetch_from_relay(config, relay, plan_digest, now, cancel));
      if (fetched) break;
    }
    if (fetched) {
      VASK_TRY(publish(beacon_path, *fetched, plan_digest, now, cancel, config.identity));
      return beacon_path;
    }
    // Without wait, one pass over the relays is all; with wait, the same round is retried after
    // kRelayRetryWait, and the existing file is checked again first.
    if (!wait) return Err{failure(AcquireErrorKind::Unavailable)};
    notices.maybe_write(retry_notice, kRetryNoticeEvery);
    VASK_TRY(wait_for(config, kRelayRetryWait, cancel));
  }
}

Result<std::string, AcquireError> acquire_for_runtime(const std::string& runtime_path, bool wait,
                                                      const std::atomic<bool>& cancel, const LaunchConfig& config) {
  // stat follows links, so a symbolic link to a regular file passes here.
  if (!is_absolute(runtime_path) || !is_regular_file(runtime_path)) return Err{failure(AcquireErrorKind::RuntimePath)};
  // The runtime is run with the single argument mainnet-launch-info; its output, capped at
  // kLaunchInfoLimit bytes, is the launch info that acquire_for_package checks.
  const Bytes launch_info = VASK_TRY(bounded_output(ChildCommand{runtime_path, {"mainnet-launch-info"}},
                                                    kLaunchInfoLimit, cancel, config.child_time_limit_seconds));
  // The miner finds its package directory from its resolved executable path; the launcher
  // must publish into that same directory, so a symbolic link to the runtime is resolved.
  char resolved[PATH_MAX];
  // realpath resolves every link and relative part into resolved, which PATH_MAX bounds; a failure
  // is RuntimePath.
  if (::realpath(runtime_path.c_str(), resolved) == nullptr) return Err{failure(AcquireErrorKind::RuntimePath)};
  const std::filesystem::path runtime(resolved);
  if (!runtime.has_parent_path() || runtime.parent_path() == runtime)
    return Err{failure(AcquireErrorKind::RuntimePath)};
  return acquire_for_package(runtime.parent_path().string(), launch_info, wait, cancel, config);
}

}  // namespace vask::launch
