// The V4 pool search: the GPU selection and configuration, job checks, batch inspection, the
// scratch files, searches through the fake worker at the CI geometry, and one search through
// the real CI-shape replay worker against the host reference replay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "bank_fixture.h"
#include "common/process.h"
#include "consensus/v4_digests.h"
#include "node/pool_search.h"
#include "replay/shape.h"
#include "support/observe.h"
#include "support/replay_v4_shape.h"
#include "support/temp_dir.h"

namespace vask::node {
namespace {

using namespace std::chrono_literals;
using test_support::read_text;
namespace fs = std::filesystem;

// Registered as a global environment, so its SetUp calls reset_inherited_signals once before any
// test in this binary runs. That sets the signal state the searcher's worker children start from.
class IgnoreSigpipe : public ::testing::Environment {
  void SetUp() override { reset_inherited_signals(); }
};
// The variable exists only so that the registration runs during static initialisation. GoogleTest
// owns the environment object after AddGlobalTestEnvironment.
const auto* const kSignals = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// The replay worker's CI geometry as the search sees it.
consensus::V4Shape ci_shape() { return testing::v4_shape_of_replay(vask_v4_replay::kCiShape); }

// Production pins with the network ID and manifest digest overwritten by fixed fill bytes. The
// function-local static is built once and returned by reference, so settings can keep a pointer to
// it for the whole run. The network ID must be nonzero, because a zero expected ID is refused.
const pins::Pins& test_pins() {
  static const pins::Pins p = [] {
    pins::Pins p = pins::production();
    p.mainnet_network_id.fill(0xa5);
    p.v4_model_manifest_digest.fill(0x3c);
    return p;
  }();
  return p;
}

// Only the pins and shape are set; every other field keeps its default. Default-constructed
// settings with these pins act as the production shape in the coefficient test.
PoolSearchSettings ci_settings() {
  PoolSearchSettings s;
  s.pins = &test_pins();
  s.shape = ci_shape();
  return s;
}

// The expected network ID given to every searcher and inspection below. It equals the ID stamped
// into each job_with job, so those jobs pass the network check.
Hash32 network() { return test_pins().mainnet_network_id; }

// Every byte of the share target is share_fill and every byte of the chain target is target_fill.
// job_with(0) has an all-zero share target, which no lane's work meets in these tests.
// job_with(0xff) lets the first lane qualify.
PoolJob job_with(std::uint8_t share_fill, std::uint8_t target_fill = 0) {
  PoolJob job;
  job.job_id.fill(0x42);
  job.challenge.network_id = network();
  job.challenge.height = 9;
  job.challenge.target.fill(target_fill);
  job.share_target.fill(share_fill);
  return job;
}

// Lane bytes of the fake worker's fill (as the fake computes them).
Bytes fake_lanes(std::uint64_t seed, std::uint64_t lanes, std::uint64_t lane_bytes) {
  // Each lane is lane_bytes long and holds lane_bytes/4 little-endian 32-bit words; any remainder
  // bytes stay zero. The final modulo keeps every word below 0x7f000001, so the fill is always
  // canonical. For example, seed 1, lane 0, word 0 gives 1000003.
  Bytes out(lanes * lane_bytes);
  for (std::uint64_t lane = 0; lane < lanes; ++lane) {
    for (std::uint64_t j = 0; j < lane_bytes / 4; ++j) {
      const auto v = static_cast<std::uint32_t>((seed * 1000003 + lane * 7919 + j) % 2147483647u) % 0x7f000001u;
      store_le<std::uint32_t>(out.data() + lane * lane_bytes + 4 * j, v);
    }
  }
  return out;
}

// Host-side work digests for each whole n-byte lane: the challenge digest of nonce start+i, then
// the final activation digest of that slice at the settings' shape, then the work digest. Trailing
// bytes short of a full lane are ignored. The nonce addition wraps like the search's own nonces.
std::vector<Hash32> works(const PoolJob& job, std::uint64_t start, ByteSpan lanes, const PoolSearchSettings& s) {
  std::vector<Hash32> out;
  const std::uint64_t n = s.activation_bytes_per_nonce();
  for (std::uint64_t i = 0; i < lanes.size() / n; ++i) {
    const Hash32 c = consensus::brightweave_v4_challenge_digest(job.challenge, start + i,
                                                                s.pins->v4_model_manifest_digest, *s.pins);
    const Hash32 f = consensus::final_activation_digest_from_le_bytes(c, lanes.subspan(i * n, n), s.shape).value();
    out.push_back(consensus::brightweave_v4_work_digest(s.pins->v4_model_manifest_digest, c, f, *s.pins));
  }
  return out;
}

// Names are sorted so that comparisons against expected vectors do not depend on directory
// iteration order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Accepted selectors are one decimal device number up to 2147483647, leading zeros allowed, or
// "GPU-" followed by hex groups of 8-4-4-4-12 with mixed case allowed. Empty, negative, list,
// lowercase-prefix and misplaced-hyphen forms are all refused with the same message.
TEST(PoolSearch, GpuSelectorTable) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true},
      {"0", true},
      {"2147483647", true},
      {"0002147483647", true},
      {"2147483648", false},
      {"99999999999", false},
      {"", false},
      {"0,1", false},
      {"-1", false},
      {"GPU-0123abcd-0123-4567-89ab-CDEF01234567", true},
      {"GPU-0123abcd0-123-4567-89ab-CDEF01234567", false},  // hyphen in a wrong place
      {"GPU-0123abcd-0123-4567-89ab-CDEF0123456g", false},
      {"gpu-0123abcd-0123-4567-89ab-CDEF01234567", false},
  };
  for (const auto& [selector, ok] : cases) {
    auto r = production_v4_worker_cuda_visible_device(selector);
    EXPECT_EQ(r.ok(), ok) << selector.value_or("(none)");
    if (r.ok()) {
      // An accepted selector comes back verbatim, so "0002147483647" keeps its zeros. No selector
      // yields "0".
      EXPECT_EQ(*r, selector.value_or("0"));
    } else {
      EXPECT_EQ(r.error().message(), "Production V4 share replay failed: CUDA_VISIBLE_DEVICES must select exactly one "
                                     "numeric CUDA device or GPU UUID");
    }
  }
}

TEST(PoolSearch, ConfigurationAndAPrivateScratchDirectory) {
  test_support::TempDir dir("pool-search");
  const std::string program = VASK_FAKE_POOL_WORKER;
  const fs::path bank = dir / "bank.bin";
  std::ofstream(bank) << "b";
  // With the mask at zero, the 0700 modes checked below are exactly what the config call asked
  // for, not narrowed by the process umask. The mask is restored straight after the call.
  const mode_t old_mask = ::umask(0);
  // Neither "a" nor "a/b" exists yet, so the call must create both levels, and both get 0700.
  const fs::path scratch = dir / "a" / "b";
  auto command = production_v4_pool_searcher_config(program, bank.string(), scratch.string(), 32, std::nullopt,
                                                    std::nullopt);
  ::umask(old_mask);
  ASSERT_TRUE(command.ok()) << command.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Program, bank and worker scratch come back canonicalised. The arguments are exactly "--server"
  // and the bank path. With no GPU selector the environment stays empty.
  EXPECT_EQ(command->program, fs::canonical(program).string());
  EXPECT_EQ(command->args, (std::vector<std::string>{"--server", fs::canonical(bank).string()}));
  EXPECT_TRUE(command->env.empty());
  EXPECT_EQ(command->worker_scratch, fs::canonical(scratch).string());
  EXPECT_EQ(command->batch_size, 32u);

  // An existing directory is used as it is; a selector reaches the environment.
  ::chmod(scratch.c_str(), 0755);
  auto selected =
      production_v4_pool_searcher_config(program, bank.string(), scratch.string(), 8, std::nullopt, "1");
  ASSERT_TRUE(selected.ok());
  ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(selected->env, (std::vector<std::pair<std::string, std::string>>{{"CUDA_VISIBLE_DEVICES", "1"}}));

  const std::string prefix = "Production V4 share replay failed: ";
  // Each row fails a different check and expects only the text after the common prefix. "Ubuntu
  // 22" fails on its space. The well-formed "Ubuntu-22.04" then fails because this platform is not
  // Windows.
  const struct {
    std::string program, bank, scratch;
    std::optional<std::string> wsl, gpu;
    std::string error;
  } cases[] = {
      {program, bank.string(), scratch.string(), std::nullopt, "1,2",
       "CUDA_VISIBLE_DEVICES must select exactly one numeric CUDA device or GPU UUID"},
      {"fake", bank.string(), scratch.string(), std::nullopt, std::nullopt,
       "ProductionV4 pool search worker must be an existing absolute file: fake"},
      {program, dir.path().string(), scratch.string(), std::nullopt, std::nullopt,
       "ProductionV4 model bank must be an existing absolute file: " + dir.path().string()},
      {program, bank.string(), "relative/scratch", std::nullopt, std::nullopt,
       "ProductionV4 pool search scratch directory must be absolute"},
      {program, bank.string(), scratch.string(), "Ubuntu 22", std::nullopt, "ProductionV4 WSL distribution name is invalid"},
      {program, bank.string(), scratch.string(), "Ubuntu-22.04", std::nullopt,
       "ProductionV4 WSL pool search requires Windows"},
  };
  for (const auto& c : cases) {
    auto r = production_v4_pool_searcher_config(c.program, c.bank, c.scratch, 32, c.wsl, c.gpu);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), prefix + c.error);
  }
}

TEST(PoolSearch, JobChecksAndPaths) {
  const std::string prefix = "Production V4 share replay failed: ";
  // A share target equal to the chain target is allowed. Only a strictly harder one is refused.
  EXPECT_TRUE(validate_search_job(network(), job_with(0x10, 0x10)).ok());  // equal targets
  PoolJob harder = job_with(0x10, 0x10);
  // Lowering only the last byte from 0x10 to 0x0f makes the share target smaller than the chain
  // target, which counts as harder.
  harder.share_target[31] = 0x0f;
  EXPECT_EQ(validate_search_job(network(), harder).error().message(),
            prefix + "pool share target is harder than the chain target");
  PoolJob elsewhere = job_with(0x10);
  elsewhere.challenge.network_id[0] ^= 1;
  EXPECT_EQ(validate_search_job(network(), elsewhere).error().message(),
            prefix + "pool search received a job for another network");
  // A zero expected network ID is refused whatever the job carries.
  EXPECT_EQ(validate_search_job(Hash32{}, job_with(0x10)).error().message(),
            prefix + "ProductionV4 pool expected network ID must be nonzero");

  // Only the host file's base name is kept and joined to the worker directory. Trailing separators
  // are trimmed ("/s//" becomes "/s"). A Windows-style directory keeps its backslashes and gets a
  // "/" joiner.
  EXPECT_EQ(*worker_path("/s//", "/host/x/name.bin"), "/s/name.bin");
  EXPECT_EQ(*worker_path("C:\\s\\", "/host/name.bin"), "C:\\s/name.bin");
  EXPECT_EQ(worker_path("/s", "/host/\xff.bin").error().message(), prefix + "scratch file name is not UTF-8");
  // The host scratch path must be absolute. The worker path must be nonempty and free of tab,
  // newline and carriage return, the characters that delimit fields and lines in the worker's
  // requests.
  EXPECT_EQ(validate_scratch_paths("rel", "/s").error().message(),
            prefix + "ProductionV4 pool scratch directory must be absolute");
  for (const std::string bad : {"", "/s\tx", "/s\n", "/s\r"}) {
    EXPECT_EQ(validate_scratch_paths("/s", bad).error().message(),
              prefix + "ProductionV4 worker scratch directory is invalid");
  }
}

TEST(PoolSearch, CoefficientRecordsAtEveryShape) {
  const PoolJob job = job_with(0xff);
  PoolSearchSettings production;
  production.pins = &test_pins();
  // At the default (production) shape each nonce gets 7,700 bytes, equal to
  // brightweave_v4_replay_coefficients of that nonce's challenge digest. Two nonces give 15,400
  // bytes.
  const Bytes prod = search_coefficients(job, 7, 2, production);
  ASSERT_EQ(prod.size(), 2u * 7'700u);
  for (std::uint64_t i = 0; i < 2; ++i) {
    const Hash32 c =
        consensus::brightweave_v4_challenge_digest(job.challenge, 7 + i, test_pins().v4_model_manifest_digest, test_pins());
    const Bytes want = consensus::brightweave_v4_replay_coefficients(c);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), prod.begin() + static_cast<std::ptrdiff_t>(i * 7'700)));
  }
  // Below the production shape: the shape's 13 coefficients, then 7 zero bytes, per record.
  const Bytes ci = search_coefficients(job, 7, 1, ci_settings());
  ASSERT_EQ(ci.size(), 7'700u);
  const Hash32 c =
      consensus::brightweave_v4_challenge_digest(job.challenge, 7, test_pins().v4_model_manifest_digest, test_pins());
  const Bytes records = consensus::replay_coefficients(c, ci_shape());
  ASSERT_EQ(records.size(), 385u * 13u);
  for (std::size_t r = 0; r < 385; ++r) {
    for (std::size_t k = 0; k < 20; ++k) {
      ASSERT_EQ(ci[r * 20 + k], k < 13 ? records[r * 13 + k] : 0) << r << " " << k;
    }
  }
}

TEST(PoolSearch, InspectBatch) {
  const PoolSearchSettings s = ci_settings();
  const std::uint64_t n = s.activation_bytes_per_nonce();
  const std::string prefix = "Production V4 share replay failed: ";
  // Find a fill where lane 5 is the smallest of lanes 0 to 5.
  Bytes lanes;
  std::vector<Hash32> w;
  // Tries seeds until lane 5's work is below that of every lane 0 to 4. With the share target at
  // w[5], lane 5 is then the first qualifying lane. The loop has no bound and relies on such a
  // seed turning up.
  for (std::uint64_t seed = 1;; ++seed) {
    lanes = fake_lanes(seed, 8, n);
    w = works(job_with(0), 100, lanes, s);
    if (std::all_of(w.begin(), w.begin() + 5, [&](const Hash32& h) { return w[5] < h; })) break;
  }
  PoolJob job = job_with(0);
  // A work equal to the share target qualifies.
  job.share_target = w[5];  // equal to lane 5's work: qualifies
  auto found = inspect_search_batch(network(), job, 100, lanes, s);
  ASSERT_TRUE(found.ok()) << found.error().message();
  // The nonce is start plus lane (105). The chain target is all zero, so it is not met. The last
  // two values are lane+1 and nonce+1 (6 and 106).
  EXPECT_EQ(std::get<SearchFound>(*found), (SearchFound{105, w[5], false, 6, 106}));
  // Lanes 0 and 5 both qualify: lane 0.
  job.share_target = std::max(w[0], w[5]);
  ASSERT_TRUE(w[0] > w[5]);
  found = inspect_search_batch(network(), job, 100, lanes, s);
  EXPECT_EQ(std::get<SearchFound>(*found), (SearchFound{100, w[0], false, 1, 101}));
  // The chain target met as well.
  job.challenge.target = w[0];
  found = inspect_search_batch(network(), job, 100, lanes, s);
  EXPECT_TRUE(std::get<SearchFound>(*found).meets_chain_target);

  // Nothing qualifies across the end of the nonce range.
  const PoolJob none = job_with(0);
  // The three lanes are nonces UINT64_MAX-2 to UINT64_MAX. No lane meets the zero target, so the
  // result counts 3 and the next start wraps to 0.
  auto exhausted = inspect_search_batch(network(), none, UINT64_MAX - 2, ByteSpan(lanes).first(3 * n), s);
  ASSERT_TRUE(exhausted.ok());
  EXPECT_EQ(std::get<SearchExhausted>(*exhausted), (SearchExhausted{3, 0}));

  // A modulus value in any lane fails the batch; lengths outside 1 to 64 lanes fail.
  Bytes bad = lanes;
  // Writes the modulus itself into a word of the last lane. Since no lane qualifies for
  // job_with(0), every lane is read and the whole batch fails.
  store_le<std::uint32_t>(bad.data() + 7 * n + 40, 0x7f000001u);
  EXPECT_EQ(inspect_search_batch(network(), job_with(0), 0, bad, s).error().message(),
            prefix + "ProductionV4 final activation contains a noncanonical field value");
  // Zero bytes, a length that is not a whole number of lanes, and 65 lanes are all refused by
  // length. That happens even though job_with(0xff) would otherwise qualify a lane.
  for (std::uint64_t size : {std::uint64_t{0}, n - 4, n + 4, 65 * n}) {
    Bytes b(size, 0);
    EXPECT_EQ(inspect_search_batch(network(), job_with(0xff), 0, b, s).error().message(),
              prefix + "ProductionV4 search batch has the wrong byte length");
  }
}

TEST(PoolSearch, FileOperations) {
  test_support::TempDir dir("pool-search");
  const std::string prefix = "Production V4 share replay failed: ";
  const fs::path file = dir / "f";
  // write_new_file creates a file but never overwrites one, so the second write of the same name
  // fails.
  ASSERT_TRUE(write_new_file(file, Bytes{1, 2, 3}).ok());
  EXPECT_FALSE(write_new_file(file, Bytes{1}).ok());  // never replaced
  EXPECT_EQ(*read_exact_file(file, 3), (Bytes{1, 2, 3}));
  // A 3-byte file read as 4 reports a short file. Read as 2, it reports an invalid length, and so
  // does an empty file read as 2.
  EXPECT_EQ(read_exact_file(file, 4).error().message(), prefix + file.string() + " has 3 bytes; expected 4");
  EXPECT_EQ(read_exact_file(file, 2).error().message(), prefix + file.string() + " has an invalid byte length 3");
  std::ofstream(dir / "empty");
  EXPECT_EQ(read_exact_file(dir / "empty", 2).error().message(),
            prefix + (dir / "empty").string() + " has an invalid byte length 0");
  // A link at the name is not followed, for reading or for creating.
  fs::create_symlink(file, dir / "link");
  EXPECT_FALSE(read_exact_file(dir / "link", 3).ok());
  EXPECT_FALSE(write_new_file(dir / "link", Bytes{9}).ok());
  EXPECT_EQ(read_text(file), std::string("\x01\x02\x03"));
  // Opening a FIFO for reading normally blocks until a writer appears, so the test would hang if
  // the read opened it that way.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_exact_file(dir / "fifo", 3).ok());  // refused, not waited on

  // Releasing an attempt removes its own regular files only.
  std::ofstream(dir / "p-1-coefficients.bin") << "x";
  std::ofstream(dir / "p-1-search-final-activation.bin") << "x";
  std::ofstream(dir / "q-1-coefficients.bin") << "x";
  fs::create_directory(dir / "p-dir");
  fs::create_symlink(file, dir / "p-link");
  { AttemptFiles files(dir.path(), "p-"); }
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{"empty", "f", "fifo", "link", "p-dir", "p-link", "q-1-coefficients.bin"}));
  { AttemptFiles gone(dir / "missing", "p-"); }  // errors are ignored
}

// A searcher over the fake worker at the CI geometry; "{dir}" in an argument names the test's
// directory.
struct FakeSearch {
  // Declared before the searcher, so it is destroyed after it. The worker is therefore stopped
  // before the temporary directory is removed.
  test_support::TempDir dir{"pool-search"};
  std::unique_ptr<ProductionV4PersistentPoolSearcher> searcher;

  // Only the first "{dir}" in each argument is replaced. lane_bytes is appended so the fake writes
  // lanes of the CI activation size. The host and worker scratch paths are the same, since the
  // worker runs on this machine. A failed start is recorded and leaves the searcher null, which
  // each test asserts on.
  FakeSearch(std::vector<std::string> args, std::uint32_t batch) {
    for (std::string& a : args) {
      if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.path().string());
    }
    args.push_back("lane_bytes=" + std::to_string(ci_settings().activation_bytes_per_nonce()));
    ProductionV4PoolWorkerCommand command;
    command.program = VASK_FAKE_POOL_WORKER;
    command.args = std::move(args);
    command.host_scratch = dir / "scratch";
    command.worker_scratch = (dir / "scratch").string();
    command.batch_size = batch;
    auto s = ProductionV4PersistentPoolSearcher::start_pinned(network(), command, std::nullopt, ci_settings());
    if (!s.ok()) ADD_FAILURE() << s.error().message();
    if (s.ok()) searcher = std::move(s).value();
  }
  fs::path scratch() const { return dir / "scratch"; }
  fs::path operator/(const char* name) const { return dir / name; }
};

TEST(PoolSearch, FoundExhaustedAndNoAttemptFileLeft) {
  // The fake fills with seed 3, matching fake_lanes(3, ...) below, and copies the coefficient file
  // it read to kept.bin.
  FakeSearch f({"fill=3", "log={dir}/log", "keep_coefficients={dir}/kept.bin"}, 4);
  ASSERT_TRUE(f.searcher);
  // A file with the searcher's prefix but belonging to no attempt of this searcher must survive
  // every search.
  std::ofstream(f.scratch() / "vask-v4-pool-search-other-coefficients.bin") << "kept";
  const std::atomic<bool> stop{false};
  const PoolSearchSettings s = ci_settings();
  const std::uint64_t n = s.activation_bytes_per_nonce();
  const Bytes lanes = fake_lanes(3, 4, n);
  const std::vector<Hash32> w = works(job_with(0), 1000, lanes, s);

  PoolJob job = job_with(0);
  // With the target at the minimum work, the first lane holding that minimum is the one found.
  job.share_target = *std::min_element(w.begin(), w.end());
  const auto lane = static_cast<std::uint64_t>(std::min_element(w.begin(), w.end()) - w.begin());
  auto found = f.searcher->search(job, 1000, stop);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(std::get<SearchFound>(*found), (SearchFound{1000 + lane, w[lane], false, lane + 1, 1001 + lane}));
  // The worker read the consensus coefficients of the four nonces.
  const Bytes want = search_coefficients(job, 1000, 4, s);
  EXPECT_EQ(read_text(f / "kept.bin"), std::string(want.begin(), want.end()));

  // No lane meets the zero target. All four nonces are counted and the next start is 1004.
  auto exhausted = f.searcher->search(job_with(0), 1000, stop);
  ASSERT_TRUE(exhausted.ok()) << exhausted.error().message();
  EXPECT_EQ(std::get<SearchExhausted>(*exhausted), (SearchExhausted{4, 1004}));

  // Near the end of the nonces: 3 nonces, then 0.
  auto wrapped = f.searcher->search(job_with(0), UINT64_MAX - 2, stop);
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().message();
  EXPECT_EQ(std::get<SearchExhausted>(*wrapped), (SearchExhausted{3, 0}));

  // Requests are tab-separated: RUNBATCH, the lane count, and paths in the worker scratch
  // directory. The first search's coefficient file name ends in "-0000000000000000", and the third
  // search's output name ends in "-0000000000000002".
  const std::string log = read_text(f / "log");
  EXPECT_NE(log.find("RUNBATCH\t4\t" + f.scratch().string() + "/vask-v4-pool-search-"), std::string::npos);
  EXPECT_NE(log.find("RUNBATCH\t3\t"), std::string::npos);
  EXPECT_NE(log.find("-0000000000000000-coefficients.bin\t"), std::string::npos);
  EXPECT_NE(log.find("-0000000000000002-search\n"), std::string::npos);
  EXPECT_EQ(listing(f.scratch()), (std::vector<std::string>{"vask-v4-pool-search-other-coefficients.bin"}));
}

TEST(PoolSearch, FailuresLeaveNoAttemptFileAndTheSearcherUsable) {
  // The fake makes lane 2 noncanonical.
  FakeSearch f({"bad_lane=2"}, 4);
  ASSERT_TRUE(f.searcher);
  const std::atomic<bool> stop{false};
  // Lane 2's bad value fails the search, and the attempt's files are still removed.
  auto r = f.searcher->search(job_with(0), 0, stop);  // no lane qualifies: lane 2 is read
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Production V4 share replay failed: ProductionV4 final activation contains a noncanonical field value");
  EXPECT_TRUE(listing(f.scratch()).empty());
  // The lock and the worker serve the next search (lane 0 qualifies before the bad lane).
  auto ok = f.searcher->search(job_with(0xff), 10, stop);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(std::get<SearchFound>(*ok).nonce, 10u);
  // A share target harder than the chain target is refused before any file is written.
  PoolJob refused = job_with(0x01, 0x02);
  EXPECT_EQ(f.searcher->search(refused, 0, stop).error().message(),
            "Production V4 share replay failed: pool share target is harder than the chain target");
  EXPECT_TRUE(listing(f.scratch()).empty());
}

TEST(PoolSearch, InterruptedBeforeAndAfterTheWorker) {
  FakeSearch f({"log={dir}/log", "hang_once={dir}/computing"}, 2);
  ASSERT_TRUE(f.searcher);
  // Zero nonces are counted and the resume point stays 77. The empty log shows no request reached
  // the worker.
  std::atomic<bool> stop{true};
  // Set before the call: neither the worker nor the directory is touched.
  auto before = f.searcher->search(job_with(0xff), 77, stop);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(std::get<SearchInterrupted>(*before), (SearchInterrupted{0, 77}));
  EXPECT_EQ(read_text(f / "log"), "");
  EXPECT_TRUE(listing(f.scratch()).empty());
  // Set while the worker computes (its activations written, no answer yet): the wait ends at
  // once (the worker with it), nothing of the batch counts, and the next search starts a new
  // worker, which answers.
  stop = false;
  std::atomic<bool> computing{false};
  // Sets stop once the fake has written its computing marker. If within gives up after kEventWait,
  // stop is set anyway so the search cannot hang, and the assert below reports it.
  std::thread setter([&] {
    computing = test_support::within(test_support::kEventWait, [&] { return !read_text(f / "computing").empty(); });
    stop = true;
  });
  // Batch size 2, but only nonce UINT64_MAX remains. The interruption reports 0 nonces and the
  // same start, so the search can be retried from there.
  auto during = f.searcher->search(job_with(0xff), UINT64_MAX, stop);
  setter.join();
  ASSERT_TRUE(computing) << "the worker was never seen computing the batch";
  ASSERT_TRUE(during.ok()) << during.error().message();
  EXPECT_EQ(std::get<SearchInterrupted>(*during), (SearchInterrupted{0, UINT64_MAX}));
  EXPECT_TRUE(listing(f.scratch()).empty());
  stop = false;
  // hang_once hangs only the first worker. The new worker answers, nothing qualifies, and two
  // nonces from 5 give a next start of 7.
  auto after = f.searcher->search(job_with(0), 5, stop);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(std::get<SearchExhausted>(*after), (SearchExhausted{2, 7}));
}

TEST(PoolSearch, LinkAtTheActivationNameIsNotFollowed) {
  FakeSearch f({"activation_link={dir}/miner-file"}, 1);
  ASSERT_TRUE(f.searcher);
  const std::atomic<bool> stop{false};
  auto r = f.searcher->search(job_with(0xff), 0, stop);
  ASSERT_FALSE(r.ok());
  // On Linux 40 is ELOOP, the error the read reports here.
  EXPECT_NE(r.error().message().find("os error 40"), std::string::npos) << r.error().message();
  EXPECT_TRUE(fs::exists(f / "miner-file"));
  // The link is no regular file: left where it is.
  const auto left = listing(f.scratch());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(f.scratch() / left[0]));
}

TEST(PoolSearch, StartChecks) {
  test_support::TempDir dir("pool-search");
  ProductionV4PoolWorkerCommand command;
  command.program = VASK_FAKE_POOL_WORKER;
  command.host_scratch = dir / "scratch";
  command.worker_scratch = (dir / "scratch").string();
  const std::string prefix = "Production V4 share replay failed: ";
  // Batch sizes outside 1 to 64 are refused before any worker starts.
  for (std::uint32_t bad : {0u, 65u}) {
    command.batch_size = bad;
    EXPECT_EQ(ProductionV4PersistentPoolSearcher::start_pinned(network(), command, std::nullopt, ci_settings())
                  .error()
                  .message(),
              prefix + "ProductionV4 pool search batch size must be between 1 and 64");
  }
  command.batch_size = 1;
  EXPECT_EQ(ProductionV4PersistentPoolSearcher::start_pinned(Hash32{}, command, std::nullopt, ci_settings())
                .error()
                .message(),
            prefix + "ProductionV4 pool expected network ID must be nonzero");
  // The production pins have no mainnet identifier yet: start refuses.
  EXPECT_EQ(ProductionV4PersistentPoolSearcher::start(command).error().message(),
            prefix + "ProductionV4 pool expected network ID must be nonzero");
  // The invalid worker path is refused before the host scratch directory is created, so no
  // directory exists afterwards.
  command.worker_scratch = "a\tb";
  EXPECT_EQ(ProductionV4PersistentPoolSearcher::start_pinned(network(), command, std::nullopt, ci_settings())
                .error()
                .message(),
            prefix + "ProductionV4 worker scratch directory is invalid");
  EXPECT_FALSE(fs::exists(dir / "scratch"));
}

// One batch through the real CI-shape replay worker gives the outcome that the host reference
// replay of the same bank predicts.
TEST(PoolSearch, RealCiWorkerMatchesTheReferenceReplay) {
  test_support::TempDir dir("pool-search-ci");
  // A bank for the CI shape generated from seed 2718, written where the real worker can load it.
  const auto bank = vask_v4_replay::testing::generate_bank(vask_v4_replay::kCiShape, 2718);
  bank.write_file(dir / "bank.bin");
  // A batch size of 3 makes one batch cover exactly the three nonces predicted below.
  auto command = production_v4_pool_searcher_config(VASK_REPLAY_CI_BINARY, (dir / "bank.bin").string(),
                                                    (dir / "scratch").string(), 3, std::nullopt, std::nullopt);
  ASSERT_TRUE(command.ok()) << command.error().message();
  const PoolSearchSettings s = ci_settings();
  auto searcher = ProductionV4PersistentPoolSearcher::start_pinned(network(), *command, std::nullopt, s);
  ASSERT_TRUE(searcher.ok()) << searcher.error().message();

  const std::uint64_t start = 5'000;
  const Bytes coefficients = search_coefficients(job_with(0), start, 3, s);
  // Each coefficient byte becomes one 32-bit element, the form the reference replay takes.
  const std::vector<std::uint32_t> widened(coefficients.begin(), coefficients.end());
  const auto replay = vask_v4_replay::testing::bank_reference_replay(bank, widened, 3);
  Bytes expected_lanes;
  // Each activation word is laid out little-endian, the same layout as the worker's lanes. For
  // example, 0x01020304 becomes 04 03 02 01.
  for (const auto& item : replay.final_activations) {
    for (std::uint32_t v : item) {
      for (int k = 0; k < 4; ++k) expected_lanes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
  }
  const std::vector<Hash32> w = works(job_with(0), start, expected_lanes, s);
  PoolJob job = job_with(0);
  job.share_target = *std::min_element(w.begin(), w.end());
  // The host inspection of the reference lanes gives the exact outcome, nonce and work included,
  // that the real worker's search must equal.
  const auto predicted = inspect_search_batch(network(), job, start, expected_lanes, s);
  ASSERT_TRUE(predicted.ok());

  const std::atomic<bool> stop{false};
  auto outcome = (*searcher)->search(job, start, stop);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(*outcome, *predicted);
  EXPECT_TRUE(listing(dir / "scratch").empty());
}

}  // namespace
}  // namespace vask::node
