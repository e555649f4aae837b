/*
 * Turns the raw arguments into one of three modes and runs it; any failure is reported on standard
 * error and the exit status is 1. select_mode first checks the argument count and the length of
 * the first argument, and only then compares its bytes. run_mode hands the invocation to the
 * network-info writer, the one-shot mode or the server mode, and run_on_standard_streams connects
 * run to descriptor-backed streams. The environment helpers read the prover's switches from raw
 * values that a RunContext supplies, so tests can pass their own environment.
 */
#include "prover/cli.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/descriptor_output.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/utf8.h"
#include "prover/modes.h"
#include "verify/v4_verifier.h"

namespace vask::prover {
namespace {

constexpr std::string_view kNetworkInfo = "network-info";
constexpr std::string_view kServer = "--server";
constexpr std::string_view kNetworkId = "--network-id";

// Surrounding white space removed, ASCII letters lowered.
std::string trimmed_lower(std::string_view s) { return ascii_lowercase(trim_white_space(s)); }

}  // namespace

ProverResult<Invocation> select_mode(std::span<const std::string> args) {
  const ProverError usage(ProverErrorKind::Usage);
  if (args.empty()) return Err{usage};
  // A lone argument with the same length as network-info must be exactly it; a lone argument of
  // any other length goes on to the checks below.
  if (args.size() == 1 && args[0].size() == kNetworkInfo.size()) {
    if (args[0] != kNetworkInfo) return Err{usage};
    return Invocation{Mode::NetworkInfo, {}};
  }
  Invocation invocation;
  Operands& o = invocation.operands;
  // Eight bytes in the first argument select the server branch, where it must be exactly --server
  // and only four arguments (the flag and three operands) pass; a wrong count gives the server's
  // own usage message instead of the general one.
  if (args[0].size() == kServer.size()) {
    if (args[0] != kServer) return Err{usage};
    if (args.size() != 4) return Err{ProverError(ProverErrorKind::ServerUsage)};
    invocation.mode = Mode::Server;
    o.expected_network_id = args[1];
    o.model = args[2];
    o.artifact_directory = args[3];
    return invocation;
  }
  // Everything else is one-shot: the flag and eight operands, copied in order into Operands, so
  // for example five arguments starting with --network-id give the general usage error.
  if (args.size() != 9 || args[0] != kNetworkId) return Err{usage};
  invocation.mode = Mode::OneShot;
  o = Operands{args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]};
  return invocation;
}

ProverResult<Hash32> parse_expected_network_id(std::string_view operand, const pins::Pins& pins) {
  // UTF-8 is checked first, so a non-UTF-8 operand reports that instead of a hex failure; after
  // that exactly 64 lowercase hexadecimal digits (32 bytes) are required, and uppercase digits are
  // refused.
  if (!valid_utf8(operand)) return Err{ProverError(ProverErrorKind::NetworkIdNotUtf8)};
  auto id = from_hex_fixed<32>(operand, HexCase::LowerOnly);
  if (operand.size() != 64 || !id) return Err{ProverError(ProverErrorKind::NetworkIdNotHex)};
  // Only the two legacy identifiers and an identifier the verifier judges to be mainnet are
  // accepted.
  if (*id == pins.first_v4_network_id || *id == pins.second_v4_network_id || verify::is_mainnet_network(*id, pins))
    return *id;
  return Err{ProverError(ProverErrorKind::NetworkIdUnknown)};
}

std::string network_info_document(const pins::Pins& pins) {
  json::Value legacy = json::Value::array();
  legacy.push(json::Value::string(to_hex(pins.first_v4_network_id)));
  legacy.push(json::Value::string(to_hex(pins.second_v4_network_id)));
  json::Value doc = json::Value::object();
  doc.set("legacy_network_ids", std::move(legacy));
  doc.set("mainnet_network_id", json::Value::string(to_hex(pins.mainnet_network_id)));
  doc.set("role", json::Value::string("vask_v4_prover"));
  doc.set("schema", json::Value::string("VASK_PRODUCTION_V4_PROOF_WORKER_NETWORK_V1"));
  // Keys are written sorted, so the bytes do not depend on the order of the set calls; the legacy
  // array keeps the first identifier before the second.
  return json::write_compact(doc, json::Order::Sorted);
}

bool preload_requested(const EnvironmentValue& value) {
  // An unset or non-UTF-8 value leaves preloading on; " OFF " trims and lowers to "off" and turns
  // it off, while "2" or "yes" leave it on.
  if (!value || !valid_utf8(*value)) return true;
  const std::string v = trimmed_lower(*value);
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

// Nothing is trimmed here, so " 1" or "true" leave resident banks off.
bool resident_banks_enabled(const EnvironmentValue& value) { return value && *value == "1"; }

PinnedTraces pinned_traces_setting(const EnvironmentValue& value) {
  if (value && *value == "1") return PinnedTraces::On;
  if (value && *value == "0") return PinnedTraces::Off;
  return PinnedTraces::Automatic;
}

ProverResult<void> write_output_line(std::ostream& out, std::string_view line) {
  // errno is cleared first, so a failure that sets no errno is not reported with an old value;
  // such a failure falls back to EIO.
  errno = 0;
  out << line << '\n';
  out.flush();
  // Broken-pipe signals are ignored, so a reader that went away shows here as a failed write.
  if (!out) return Err{os_error(errno != 0 ? errno : EIO, "write standard output")};
  return ok_void;
}

void ignore_file_size_signal() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

RunContext process_context() {
  RunContext context;
  // The variable is looked up and copied at each call, so the value seen is the one present at
  // lookup time.
  context.environment = [](std::string_view name) -> EnvironmentValue {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  return context;
}

namespace {

ProverResult<void> run_network_info(const pins::Pins& pins, std::ostream& out) {
  return write_output_line(out, network_info_document(pins));
}

ProverResult<void> run_mode(const Invocation& invocation, const pins::Pins& pins, const consensus::V4Shape& shape,
                            const RunContext& context, const ServerStreams& streams) {
  switch (invocation.mode) {
    case Mode::NetworkInfo:
      return run_network_info(pins, streams.out);
    case Mode::OneShot:
      return run_one_shot_mode(invocation.operands, pins, shape, context, streams.err);
    case Mode::Server:
      break;
  }
  // The server call sits after the switch, so any mode value the switch does not return from also
  // reaches the server path.
  return run_server_mode(invocation.operands, pins, shape, context, streams);
}

}  // namespace

int run(std::span<const std::string> args, const pins::Pins& pins, const consensus::V4Shape& shape,
        const RunContext& context, std::istream& in, std::ostream& out, std::ostream& err) {
  auto invocation = select_mode(args);
  // A mode-selection failure skips dispatch and is reported like any other failed run.
  ProverResult<void> result = invocation ? run_mode(*invocation, pins, shape, context, ServerStreams{in, out, err})
                                         : Err{std::move(invocation).error()};
  if (result) return 0;
  // The report and its line feed are joined into one string and inserted once, so with unit
  // buffering they go out in a single write.
  err << format_report(result.error()) + '\n' << std::flush;
  return 1;
}

int run_on_standard_streams(std::span<const std::string> args, const pins::Pins& pins,
                            const consensus::V4Shape& shape) {
  // Standard input through a buffer that reports read errors, so none is taken for end of input.
  FdReadBuffer input_buffer(STDIN_FILENO);
  std::istream input(&input_buffer);
  DescriptorStream out(STDOUT_FILENO);
  DescriptorStream err(STDERR_FILENO);
  // Every insertion into err is a whole line: each report line goes out as it is made, in one write.
  err.setf(std::ios::unitbuf);
  // The buffer and the streams live on this frame, so they outlast every use that run makes of
  // them.
  return run(args, pins, shape, process_context(), input, out, err);
}

}  // namespace vask::prover
