// The entry of the V4 prover: mode selection on the raw argument bytes, the expected network
// identifier, the network-info document, the prover's environment variables and the error report.
// The shipped main and every test flavour are thin shells over run().
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "consensus/v4_shape.h"
#include "pins/pins.h"
#include "prover/errors.h"

namespace vask::prover {

inline constexpr std::string_view kPreloadVariable = "VASK_V4_PROOF_PRELOAD";
inline constexpr std::string_view kResidentBanksVariable = "VASK_V4_PROOF_RESIDENT_BANKS";
inline constexpr std::string_view kPinnedTracesVariable = "VASK_V4_PROOF_PINNED_TRACES";

enum class Mode { NetworkInfo, OneShot, Server };

// The operands of a proving mode (one-shot: all; server: the first three).
struct Operands {
  std::string expected_network_id;
  std::string model;
  std::string artifact_directory;
  std::string template_path;
  std::string trace_prefix;
  std::string dynamic_record;
  std::string final_activation;
  std::string output;
};

struct Invocation {
  Mode mode = Mode::NetworkInfo;
  Operands operands;
};

// Chooses the mode from the arguments after the program name, in the fixed order of checks.
ProverResult<Invocation> select_mode(std::span<const std::string> args);

// The identifier as 32 bytes when it is one of the three compiled production-V4 networks.
ProverResult<Hash32> parse_expected_network_id(std::string_view operand, const pins::Pins& pins);

// The compact network-info document (no final line feed).
std::string network_info_document(const pins::Pins& pins);

// Environment values are raw bytes; nullopt means unset.
using EnvironmentValue = std::optional<std::string>;
// Unset or not UTF-8: requested. Else trimmed and lowered: "0", "no", "off", "false" turn it off.
bool preload_requested(const EnvironmentValue& value);
// Exactly "1" only.
bool resident_banks_enabled(const EnvironmentValue& value);
enum class PinnedTraces { On, Off, Automatic };
// Exactly "1": on; exactly "0": off; anything else, unset or not UTF-8: automatic.
PinnedTraces pinned_traces_setting(const EnvironmentValue& value);

// Writes `line` and a line feed to standard output and flushes; a failed write or flush is the
// operating system's error.
ProverResult<void> write_output_line(std::ostream& out, std::string_view line);

// What a run takes from its surroundings besides the arguments.
struct RunContext {
  std::function<EnvironmentValue(std::string_view name)> environment;
  std::string meminfo_path = "/proc/meminfo";
};
// The process environment.
RunContext process_context();

// Called first in main: SIGXFSZ ignored, so a proof written past the file-size limit fails as a
// write ("File too large") and the failed write removes it, instead of the signal ending the
// process with a partial proof left behind.
void ignore_file_size_signal();

// Runs the program: 0 on success; on failure writes the report ("Error: " and the chain) and a
// line feed to `err` and returns 1. Standard output receives only the network-info document and
// the server's protocol lines; the server reads its requests from `in`.
int run(std::span<const std::string> args, const pins::Pins& pins, const consensus::V4Shape& shape,
        const RunContext& context, std::istream& in, std::ostream& out, std::ostream& err);

// run() on the process's own environment and standard streams, as both the shipped main and the
// test flavour call it. Standard output and error are written with write(2) through
// DescriptorStreams, which wait where a non-blocking descriptor takes nothing now; standard error
// is flushed after every insertion, and the prover inserts a whole report line at a time, so each
// line is written as it is made, in one piece.
int run_on_standard_streams(std::span<const std::string> args, const pins::Pins& pins, const consensus::V4Shape& shape);

}  // namespace vask::prover
