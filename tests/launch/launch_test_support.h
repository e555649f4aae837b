// Helpers of the launcher tests: temporary package directories, a fake runtime, the fake curl's
// answer files and the test launch-info document.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/hex.h"
#include "launch/acquire.h"
#include "launch/certificate.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "test_identity.h"

namespace vask::launch::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  ASSERT_TRUE(f.good()) << path;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A fresh directory, removed with its content at the end of the test.
using TempDir = vask::test_support::TempDir;
using vask::test_support::Child;
using vask::test_support::ChildOptions;
using vask::test_support::ProcessResult;
using vask::test_support::run_process;

// The plan digest that the test runtime reports.
constexpr std::string_view kTestPlanDigestHex = "5f3c0a1e2d4b6978a0b1c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f50617";

inline Hash32 test_plan_digest() { return *from_hex_fixed<32>(kTestPlanDigestHex); }

// A launch-info document with the members the launcher examines (and a few it does not).
inline std::string launch_info(std::string_view digest_hex = kTestPlanDigestHex) {
  return std::string(
             R"({"activation_evidence_sha256":"1111111111111111111111111111111111111111111111111111111111111111",)") +
         R"("beacon_round":32747812,"format":"lanternhollow-mainnet-launch-info","format_version":1,)" +
         R"("genesis_policy":"requires_verified_launch_beacon","launch_plan":{"launch_plan_digest":")" +
         std::string(digest_hex) + R"(","schema":"test"},"mining_start_utc":"2026-10-03T17:00:00Z",)" +
         R"("proof_approval_trust":null,"source_release_utc":"2026-10-02T17:00:00Z"})" + "\n";
}

inline std::string certificate_file(std::uint64_t round = kLaunchRound,
                                    std::string_view signature = kTestLaunchSignature) {
  return certificate_to_json(BeaconCertificate{round, std::string(signature)}) + "\n";
}

// A package: a directory with a runtime program that prints `info` for "mainnet-launch-info",
// and (unless told otherwise) the "production-mainnet" directory beside it.
struct Package {
  TempDir dir;
  fs::path runtime;
  fs::path beacon;

  explicit Package(const std::string& info = launch_info(), bool with_beacon_directory = true) {
    runtime = dir.path() / "vask-miner";
    write_file(runtime, "#!/bin/sh\n[ \"$#\" -eq 1 ] && [ \"$1\" = mainnet-launch-info ] || exit 64\ncat <<'EOF'\n" +
                            info + "EOF\n");
    ::chmod(runtime.c_str(), 0755);
    if (with_beacon_directory) fs::create_directory(dir.path() / "production-mainnet");
    beacon = dir.path() / "production-mainnet" / "LAUNCH-BEACON.json";
  }
  // Files in "production-mainnet" other than the beacon file (left-over temporary files).
  std::vector<std::string> stray_files() const {
    std::vector<std::string> out;
    if (!fs::exists(beacon.parent_path())) return out;
    for (const auto& e : fs::directory_iterator(beacon.parent_path())) {
      if (e.path().filename() != "LAUNCH-BEACON.json") out.push_back(e.path().filename().string());
    }
    return out;
  }
};

// The fake curl's answer directory, named to it through FAKE_CURL_DIR.
class FakeRelays {
 public:
  FakeRelays() { ::setenv("FAKE_CURL_DIR", dir_.path().c_str(), 1); }
  ~FakeRelays() { ::unsetenv("FAKE_CURL_DIR"); }
  void serve(std::string_view host, std::string_view body, int exit_status = 0) {
    write_file(dir_.path() / (std::string(host) + ".body"), body);
    write_file(dir_.path() / (std::string(host) + ".exit"), std::to_string(exit_status));
  }
  void fail(std::string_view host, int exit_status = 22) {
    write_file(dir_.path() / (std::string(host) + ".exit"), std::to_string(exit_status));
  }
  void delay(std::string_view host, int seconds) {
    write_file(dir_.path() / (std::string(host) + ".sleep"), std::to_string(seconds));
  }
  void fail_first_calls(int n) { write_file(dir_.path() / "fail-calls", std::to_string(n)); }
  // The request addresses received, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream f(dir_.path() / "calls.log");
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }

 private:
  TempDir dir_;
};

inline std::string fake_curl_path() { return std::string(VASK_LAUNCH_FIXTURES_DIR) + "/fake_curl.sh"; }

inline std::string relay_url(int n) {
  return "https://relay" + std::to_string(n) + ".test/v2/beacons/quicknet/rounds/32747812";
}

// A configuration with the test identity, the fake curl and its relays, on `clock`.
inline LaunchConfig test_config(Clock& clock, std::vector<std::string>* notices = nullptr) {
  LaunchConfig config;
  config.identity = test_identity();
  config.curl = fake_curl_path();
  config.relays.assign(std::begin(kTestRelays), std::end(kTestRelays));
  config.clock = &clock;
  if (notices) {
    config.notice = [notices, &clock](std::string_view line) {
      const auto t = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic()).count();
      notices->push_back(std::to_string(t) + " " + std::string(line));
    };
  } else {
    config.notice = [](std::string_view) {};
  }
  return config;
}

}  // namespace vask::launch::testing
