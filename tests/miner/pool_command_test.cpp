// The pool command's set-up checks: the URL table, the GPU selection table and the worker name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/error.h"
#include "common/hex.h"
#include "common/utf8.h"
#include "miner/pool_command.h"
#include "miner/pool_lock.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

// The pin is 64 hex digits whose second half is upper case, so an accepted URL's pin is compared
// below with its lower-case form.
const std::string kPin = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
// A std::string copy of kPoolUrlMessage, so that it can fill Case::message and be compared with
// error().message().
const std::string kUrlMessage(kPoolUrlMessage);

TEST(PoolCommand, UrlTable) {
  struct Case {
    std::string url;
    // An empty address marks a case as refused; an accepted case's address is the normalised form,
    // so "00080" is expected back as port 80.
    std::string address;  // accepted: the address; refused: empty
    std::string message;
  };
  // The refused cases cover a host name, a leading zero in an octet, ports 0, 65536 and 333333,
  // pins of 63 or 65 digits or with a non-hex digit, a missing pin or port, an upper-case scheme
  // and malformed IPv4. Only a bracketed host that fails as IPv6 gets the IPv6 syntax message.
  const Case cases[] = {
      {"vask+tls://127.0.0.1:3333?pin=" + kPin, "127.0.0.1:3333", ""},
      {"vask+tls://[::1]:3333?pin=" + kPin, "[::1]:3333", ""},
      {"vask+tls://0.0.0.0:00080?pin=" + kPin, "0.0.0.0:80", ""},  // "0" parts and leading zeros in the port
      {"vask+tls://10.1.255.9:65535?pin=" + kPin, "10.1.255.9:65535", ""},
      {"vask+tls://localhost:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.01:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.1:0?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.1:65536?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.1:333333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.1:3333?pin=" + kPin.substr(1), "", kUrlMessage},
      {"vask+tls://127.0.0.1:3333?pin=" + kPin + "0", "", kUrlMessage},
      {"vask+tls://127.0.0.1:3333?pin=" + kPin.substr(1) + "g", "", kUrlMessage},
      {"vask+tls://127.0.0.1:3333", "", kUrlMessage},
      {"vask+tls://127.0.0.256:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.1.1:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127..0.1:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://127.0.0.1?pin=" + kPin, "", kUrlMessage},
      {"VASK+TLS://127.0.0.1:3333?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://[::1]?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://[::1]:0?pin=" + kPin, "", kUrlMessage},
      {"vask+tls://[::g]:3333?pin=" + kPin, "", "invalid IPv6 address syntax"},
      {"vask+tls://[127.0.0.1]:3333?pin=" + kPin, "", "invalid IPv6 address syntax"},
  };
  for (const Case& c : cases) {
    auto r = parse_pool_url(c.url);
    if (c.address.empty()) {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error().message(), c.message) << c.url;
    } else {
      // gtest evaluates the streamed error text only when the assertion fails, so r.error() is not
      // read for a successful result.
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().message();
      EXPECT_EQ(r->address.to_string(), c.address);
      // to_hex writes lower case, so the decoded pin must match kPin lower-cased.
      EXPECT_EQ(to_hex(r->certificate_pin), ascii_lowercase(kPin));
    }
  }
}

// The rows are keyed by physical index 0 and 1. The second UUID is written in lower case, so the
// upper-case selector in the table must match it case-insensitively.
GpuTelemetryMap two_gpus() {
  GpuTelemetryMap rows;
  rows[0].uuid = "GPU-00000000-1111-2222-3333-444444444444";
  rows[1].uuid = "GPU-abcdef01-1111-2222-3333-444444444444";
  return rows;
}

TEST(PoolCommand, GpuSelectionTable) {
  using O = std::optional<std::string>;
  struct Case {
    O gpu, cuda;
    // -1 marks a refused case; any other value is the index the selection must return.
    std::int32_t index;  // -1: refused
    bool explicit_selection;
    std::string message;
  };
  // With neither --gpu nor CUDA_VISIBLE_DEVICES, GPU 0 is chosen as a non-explicit selection. A
  // --gpu value wins over CUDA_VISIBLE_DEVICES, yet an invalid UTF-8 CUDA_VISIBLE_DEVICES is
  // refused even then. 2147483648 is one past the int32 maximum.
  const Case cases[] = {
      {{}, {}, 0, false, ""},
      {"1", {}, 1, true, ""},
      {"001", {}, 1, true, ""},
      {{}, "1", 1, true, ""},
      {"0", "0,1", 0, true, ""},  // not consulted with --gpu
      {{}, "0,1", -1, false, "--gpu and CUDA_VISIBLE_DEVICES must name exactly one GPU"},
      {"", {}, -1, false, "--gpu and CUDA_VISIBLE_DEVICES must name exactly one GPU"},
      {" 1", {}, -1, false, "--gpu and CUDA_VISIBLE_DEVICES must name exactly one GPU"},
      {"1\xc2\xa0", {}, -1, false, "--gpu and CUDA_VISIBLE_DEVICES must name exactly one GPU"},
      {"0", "\xff", -1, false, "CUDA_VISIBLE_DEVICES is not valid Unicode"},
      {"2147483648", {}, -1, false, "GPU index is out of range"},
      {"2", {}, -1, false, "selected GPU 2 is not present in nvidia-smi"},
      {"GPU-ABCDEF01-1111-2222-3333-444444444444", {}, 1, true, ""},
      {"GPU-abcdef02-1111-2222-3333-444444444444", {}, -1, false,
       "selected GPU GPU-abcdef02-1111-2222-3333-444444444444 is not present in nvidia-smi"},
      {"-1", {}, -1, false, "GPU selector must be a physical NVIDIA index or full GPU UUID"},
      {"gpu0", {}, -1, false, "GPU selector must be a physical NVIDIA index or full GPU UUID"},
  };
  const GpuTelemetryMap rows = two_gpus();
  for (const Case& c : cases) {
    auto r = select_pool_gpu(c.gpu, c.cuda, rows);
    // Absent selectors show as "(none)", so each failure names the inputs that caused it.
    const std::string label = c.gpu.value_or("(none)") + " / " + c.cuda.value_or("(none)");
    if (c.index < 0) {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error().message(), c.message) << label;
      continue;
    }
    ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
    EXPECT_EQ(r->index, c.index) << label;
    // The UUID returned is the one in the rows, not the selector's spelling, so the upper-case
    // selector yields the row's lower-case UUID.
    EXPECT_EQ(r->uuid, rows.at(c.index).uuid) << label;  // the utility's own spelling
    EXPECT_EQ(r->explicit_selection, c.explicit_selection) << label;
  }
  // A number far beyond int32 gives the same top message. format_chain adds the parse cause after
  // ": ".
  auto out_of_range = select_pool_gpu(std::string("99999999999"), std::nullopt, rows);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(format_chain(out_of_range.error()), "GPU index is out of range: number too large to fit in target type");
}

// The ".gpu<index>" suffix is added only for an explicit selection, and the 32-character limit
// counts it. For example, 27 characters plus ".gpu1" make 32 and pass, while 28 plus ".gpu1" make
// 33 and fail.
TEST(PoolCommand, WorkerNameWithItsSuffix) {
  const SelectedGpu implicit{"GPU-00000000-1111-2222-3333-444444444444", 0, false};
  const SelectedGpu chosen{"GPU-abcdef01-1111-2222-3333-444444444444", 1, true};
  EXPECT_EQ(pool_worker_name("rig", implicit).value(), "rig");
  EXPECT_EQ(pool_worker_name("rig", chosen).value(), "rig.gpu1");
  EXPECT_EQ(pool_worker_name(std::string(27, 'w'), chosen).value(), std::string(27, 'w') + ".gpu1");  // 32
  const std::string refused = "worker name, including its GPU suffix, must be 1-32 safe ASCII characters";
  EXPECT_EQ(pool_worker_name(std::string(28, 'w'), chosen).error().message(), refused);  // 33 with the suffix
  EXPECT_EQ(pool_worker_name(std::string(32, 'w'), implicit).value(), std::string(32, 'w'));
  EXPECT_EQ(pool_worker_name("", implicit).error().message(), refused);
  EXPECT_EQ(pool_worker_name("rig 1", implicit).error().message(), refused);
}

}  // namespace
}  // namespace vask::miner

namespace vask::miner {
namespace {

// The command with its lines written to `out` (standard error's to a stream of its own).
CommandResult<void> run_writing_to(std::ostream& out, const ProductionV4PoolMinerOptions& options,
                                   const MinerConfig& config) {
  // Standard error goes to a stream of its own, so `out` holds only standard output, which the
  // caller checks.
  std::ostringstream err;
  auto output = PoolOutput::start(PoolOutput::Sink{-1, &out}, PoolOutput::Sink{-1, &err}).value();
  auto result = run_pool_command(options, config, *output);
  // The output is finished before the result is returned, so the caller's check of `out` sees
  // everything the command wrote.
  output->finish();
  return result;
}

// The command's checks in their order, up to the replay worker's configuration.
TEST(PoolCommand, SetUpChecksInOrder) {
  test_support::TempDir dir("pool-command");
  const auto smi = dir / "nvidia-smi";
  std::ofstream(smi) << "#!/bin/sh\necho '0, GPU-00000000-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9'\n"
                        "echo '1, GPU-abcdef01-1111-2222-3333-444444444444, 1, 2, 3, 4, 5, 6, 7, 8, 9'\n";
  ::chmod(smi.c_str(), 0755);

  // Every field passes its check; only the replay worker path does not exist, so a run with these
  // options fails after the locks are taken.
  ProductionV4PoolMinerOptions good;
  good.pool = "vask+tls://127.0.0.1:3333?pin=" + kPin;
  good.miner = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  good.worker = "rig";
  good.production_v4_bank = (dir / "bank").string();
  good.production_v4_replay_worker = (dir / "missing-worker").string();
  good.production_v4_scratch = (dir / "scratch").string();
  MinerConfig config;
  config.search_path = dir.path().string() + ":/usr/bin:/bin";
  config.home = (dir / "home").string();
  config.cuda_visible_devices = std::nullopt;

  // Each change breaks one check. Some also break a later check: the expected message then shows
  // that the earlier check runs first.
  struct Case {
    const char* name;
    std::function<void(ProductionV4PoolMinerOptions&, MinerConfig&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"interval before the URL",
       [](auto& o, auto&) {
         o.stats_seconds = 0;
         o.pool = "bad";
       },
       "stats-seconds must be at least 1"},
      {"URL", [](auto& o, auto&) { o.pool = "vask+tls://pool.example:3333?pin=" + kPin; }, kUrlMessage},
      {"CUDA_VISIBLE_DEVICES before nvidia-smi",
       [](auto&, auto& c) {
         // An unusable search path together with the bad variable proves the variable is checked
         // before nvidia-smi is run.
         c.cuda_visible_devices = "\xff";
         c.search_path = "/nonexistent";
       },
       "CUDA_VISIBLE_DEVICES is not valid Unicode"},
      {"selection", [](auto&, auto& c) { c.cuda_visible_devices = "0,1"; },
       "--gpu and CUDA_VISIBLE_DEVICES must name exactly one GPU"},
      {"worker name", [](auto& o, auto&) { o.worker = std::string(28, 'w'), o.gpu = "1"; },
       "worker name, including its GPU suffix, must be 1-32 safe ASCII characters"},
      {"HOME", [](auto&, auto& c) { c.home = std::nullopt; }, "HOME is required for the GPU process lock"},
      {"scratch", [](auto& o, auto&) { o.production_v4_scratch = "scratch"; },
       "ProductionV4 pool scratch directory must be absolute"},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh copies, so no change carries over into the next case.
    ProductionV4PoolMinerOptions options = good;
    MinerConfig changed = config;
    c.change(options, changed);
    std::ostringstream out;
    auto r = run_writing_to(out, options, changed);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // No set-up failure writes to standard output.
    EXPECT_EQ(out.str(), "") << c.name;
  }
  // Past the locks the launch gate of the test run refuses the compiled network or the worker
  // configuration refuses the missing program; either way both locks are free again.
  std::ostringstream out;
  // The good options get past both locks and then fail, either at the launch gate or at the
  // missing worker.
  ASSERT_FALSE(run_writing_to(out, good, config).ok());
  SelectedGpu first{"GPU-00000000-1111-2222-3333-444444444444", 0, false};
  // Both locks can be taken again, which shows the failed run released them.
  EXPECT_TRUE(lock_pool_gpu(first, config.home).ok());
  EXPECT_TRUE(lock_pool_scratch(good.production_v4_scratch).ok());
}

}  // namespace
}  // namespace vask::miner
