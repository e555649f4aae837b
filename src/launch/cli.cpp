/*
 * Runs the launcher's command line. run builds the schedule, fetch, verify and help subcommands
 * from a table, handles help and unknown names itself, then lets the CLI library parse and
 * dispatches to the parsed subcommand's runner. schedule prints the identity and launch times as
 * sorted pretty JSON. fetch installs the signal thread and calls acquire_for_runtime. verify reads
 * a certificate file, parses it and checks it against a given plan digest and the clock. Failures
 * are one "Error: ..." line with status 1, usage errors give status 2, and output is flushed and
 * checked before status 0.
 */
#include "launch/cli.h"

#include <ostream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/bounded_file.h"
#include "common/descriptor_output.h"
#include "common/hex.h"
#include "common/signal_thread.h"
#include "launch/launch_info.h"

namespace vask::launch {
namespace {

constexpr std::string_view kDescription = "Lantern Hollow authenticated mainnet launch tooling";
constexpr std::string_view kDigestMessage = "launch-plan-digest must be 64 lowercase hexadecimal characters";

// Writes the failure line and yields status 1.
int fail(std::ostream& err, std::string_view name_form) {
  err << "Error: " << name_form << '\n' << std::flush;
  return 1;
}

// What the command printed to standard output, flushed: its status, or a failure when standard
// output did not take it.
int printed(std::ostream& out, std::ostream& err, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  // A write or flush that the stream did not take leaves it failed; the success status is then
  // replaced by an Error line describing the standard-output failure.
  if (!out) return fail(err, standard_output_failure(out).message());
  return 0;
}

// Wraps the message in double quotes after the Error prefix, so a bad digest prints as Error:
// "launch-plan-digest must be ...".
int quoted_failure(std::ostream& err, std::string_view message) {
  std::string quoted = "\"";
  quoted += message;
  quoted += '"';
  return fail(err, quoted);
}

// The values the subcommands' options fill in.
struct CommandOptions {
  std::string runtime;      // fetch --runtime
  bool wait = false;        // fetch --wait
  std::string certificate;  // verify --certificate
  std::string digest;       // verify --launch-plan-digest
};

int run_schedule(const LaunchConfig& config, std::ostream& out, std::ostream& err) {
  return printed(out, err, write_document(schedule_document(config)));
}

int run_fetch(const std::string& runtime, bool wait, const LaunchConfig& config, std::ostream& out, std::ostream& err) {
  // The flag is handed to the signal thread and read by the acquisition to stop early.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto signals = SignalThread::install(cancel);
  // A failed install ends the command with status 1 before any runtime or relay is contacted.
  if (!signals.ok()) return fail(err, signals.error().message());
  LaunchConfig with_notices = config;
  // An injected notice sink is kept; only when none is set does each waiting notice become its own
  // flushed line on the error stream.
  if (!with_notices.notice) {
    with_notices.notice = [&err](std::string_view line) { err << line << '\n' << std::flush; };
  }
  auto acquired = acquire_for_runtime(runtime, wait, *cancel, with_notices);
  if (!acquired.ok()) return fail(err, acquired.error().name_form());
  return printed(out, err, "Verified launch beacon is ready: " + *acquired + "\n");
}

// Through the bounded regular-file reader: a named pipe or a device at the path is refused at
// once instead of blocking. An oversized file is the parser's DocumentTooLarge, as before any read.
Result<Bytes, std::string> read_certificate_file(const std::string& path) {
  // Bounded by kMaxCertificateBytes, the same limit parse_certificate applies.
  auto bytes = read_bounded_file(path, kMaxCertificateBytes);
  if (bytes.ok()) return std::move(bytes).value();
  const BoundedReadError& error = bytes.error();
  // The too-large case is reported with the parser's DocumentTooLarge name form, so a long file
  // reads the same as a long document handed to the parser.
  if (error.kind == BoundedReadErrorKind::TooLarge) {
    return Err{std::string(LaunchError::make(LaunchErrorKind::DocumentTooLarge).name_form())};
  }
  // An operating-system failure reports the IoError's message; any other read failure reports the
  // error's own message.
  if (auto io = error.io_error()) return Err{io->message()};
  return Err{error.message()};
}

int run_verify(const std::string& certificate_path, const std::string& digest_text, const LaunchConfig& config,
               std::ostream& out, std::ostream& err) {
  // The digest must decode to exactly 32 bytes from lowercase hex; uppercase or a wrong length
  // fails here, before the certificate file is opened.
  const auto digest = from_hex_fixed<32>(digest_text, HexCase::LowerOnly);
  if (!digest) return quoted_failure(err, kDigestMessage);
  auto bytes = read_certificate_file(certificate_path);
  if (!bytes.ok()) return fail(err, bytes.error());
  auto certificate = parse_certificate(*bytes);
  if (!certificate.ok()) return fail(err, certificate.error().name_form());
  // A clock before the Unix epoch gives a negative value, which ends with the Clock message before
  // the certificate is verified.
  const std::int64_t now = config.clock->unix_seconds();
  if (now < 0) return fail(err, AcquireError::make(AcquireErrorKind::Clock).message());
  auto verified = verify_mainnet_launch(*digest, *certificate, static_cast<std::uint64_t>(now), config.identity);
  if (!verified.ok()) return fail(err, verified.error().name_form());
  return printed(out, err, write_document(verify_document(*verified)));
}

}  // namespace

// With no relays, beacon_url is the empty string rather than absent; mainnet_activation_authorized
// is the literal false.
json::Value schedule_document(const LaunchConfig& config) {
  json::Value doc = json::Value::object();
  doc.set("beacon_chain_hash", json::Value::string(config.identity.chain_hash_hex));
  doc.set("beacon_public_key", json::Value::string(config.identity.public_key_hex));
  doc.set("beacon_round", json::Value::u64(config.identity.round));
  doc.set("beacon_scheme", json::Value::string(config.identity.scheme));
  doc.set("beacon_url",
          json::Value::string(config.relays.empty() ? std::string()
                                                    : relay_request_url(config.relays.front(), config.identity)));
  // The local time and zone are fixed text, not derived from the clock or from kMiningStart.
  doc.set("local_time", json::Value::string("12:00:00 CDT (UTC-05:00)"));
  doc.set("local_time_zone", json::Value::string("America/Chicago"));
  doc.set("mainnet_activation_authorized", json::Value::boolean(false));
  doc.set("mining_start_unix_seconds", json::Value::u64(kMiningStart));
  doc.set("mining_start_utc", json::Value::string(std::string(launch_info::kMiningStartUtc)));
  doc.set("preparation_seconds", json::Value::u64(kPreparationSeconds));
  doc.set("schema", json::Value::string("VASK_MAINNET_LAUNCH_SCHEDULE_V1"));
  doc.set("source_release_unix_seconds", json::Value::u64(kSourceRelease));
  doc.set("source_release_utc", json::Value::string(std::string(launch_info::kSourceReleaseUtc)));
  return doc;
}

// Hex-encodes the verified genesis hash, plan digest and randomness; activation is reported as not
// authorized, as in the schedule.
json::Value verify_document(const VerifiedLaunchBeacon& verified) {
  json::Value doc = json::Value::object();
  doc.set("genesis_hash", json::Value::string(to_hex(verified.genesis_hash)));
  doc.set("launch_plan_digest", json::Value::string(to_hex(verified.launch_plan_digest)));
  doc.set("mainnet_activation_authorized", json::Value::boolean(false));
  doc.set("randomness", json::Value::string(to_hex(verified.randomness)));
  doc.set("round", json::Value::u64(verified.round));
  doc.set("schema", json::Value::string("VASK_AUTHENTICATED_LAUNCH_BEACON_V1"));
  return doc;
}

// Both documents pass through this writer, so their keys come out sorted whatever the insertion
// order.
std::string write_document(const json::Value& document) { return json::write_pretty(document, json::Order::Sorted); }

// args excludes the program name, which is prepended only for the parse below.
int run(std::span<const std::string> args, const LaunchConfig& config, std::ostream& out, std::ostream& err) {
  CLI::App app{std::string(kDescription), std::string(kProgramName)};
  app.set_version_flag("-V,--version", std::string(kProgramName) + " " + std::string(kProgramVersion));
  // Exactly one subcommand is required, so options given without one end in a parse error.
  app.require_subcommand(1);

  // The subcommands, in the order of the help: name, summary, options, and what runs once the
  // command line parsed.
  CommandOptions options;
  // add_options is null for subcommands without options; run is null only for help, which the
  // dispatch below therefore skips.
  struct Subcommand {
    std::string_view name;
    std::string_view about;
    void (*add_options)(CLI::App&, CommandOptions&);
    int (*run)(const CommandOptions&, const LaunchConfig&, std::ostream&, std::ostream&);  // null: help
  };
  // Captureless lambdas convert to the function pointers, keeping the table a compile-time
  // constant; each runner reads only the options its own add_options bound.
  static constexpr Subcommand kSubcommands[] = {
      {"schedule", "Print the exact release/start schedule and immutable beacon identity", nullptr,
       [](const CommandOptions&, const LaunchConfig& c, std::ostream& o, std::ostream& e) {
         return run_schedule(c, o, e);
       }},
      {"fetch",
       "Acquire the exact launch beacon after the packaged runtime verifies its mainnet plan. Requires system curl; "
       "never contacts a latest-round URL",
       [](CLI::App& sub, CommandOptions& opts) {
         sub.add_option("--runtime", opts.runtime, "Absolute path to the packaged vask-node or vask-miner executable")
             ->required()
             ->type_name("RUNTIME");
         sub.add_flag("--wait", opts.wait, "Wait for launch and retry unavailable relays until Ctrl+C");
       },
       [](const CommandOptions& opts, const LaunchConfig& c, std::ostream& o, std::ostream& e) {
         return run_fetch(opts.runtime, opts.wait, c, o, e);
       }},
      {"verify",
       "Authenticate an offline beacon response against the frozen mainnet round. This tool does not activate a node "
       "or authorize mainnet release",
       [](CLI::App& sub, CommandOptions& opts) {
         sub.add_option("--certificate", opts.certificate)->required()->type_name("CERTIFICATE");
         sub.add_option("--launch-plan-digest", opts.digest,
                        "SHA-256 of the finalized canonical mainnet plan (64 lowercase hex)")
             ->required()
             ->type_name("LAUNCH_PLAN_DIGEST");
       },
       [](const CommandOptions& opts, const LaunchConfig& c, std::ostream& o, std::ostream& e) {
         return run_verify(opts.certificate, opts.digest, c, o, e);
       }},
      // Listed in the help; handled below, before parsing.
      {"help", "Print this message or the help of the given subcommand", nullptr, nullptr},
  };
  // Pairs each row with its registered subcommand, in table order, so the help lookup and the
  // dispatch find subcommands by name.
  std::vector<std::pair<const Subcommand*, CLI::App*>> added;
  for (const Subcommand& row : kSubcommands) {
    CLI::App* sub = app.add_subcommand(std::string(row.name), std::string(row.about));
    if (row.add_options) row.add_options(*sub, options);
    added.emplace_back(&row, sub);
  }

  // With no arguments the full help goes to the error stream with status 2, unlike help, which
  // prints to standard output.
  if (args.empty()) {
    err << app.help() << std::flush;
    return 2;
  }
  const auto usage_error = [&err](std::string_view text) {
    err << "error: " << text << "\nFor more information, try '--help'.\n" << std::flush;
    return 2;
  };
  const auto find_command = [&](const std::string& name) -> CLI::App* {
    for (const auto& [row, sub] : added) {
      if (row->name == name) return sub;
    }
    return nullptr;
  };
  // A first argument that is neither an option nor a known subcommand is refused here, in the same
  // usage format as parse errors.
  if (!args.front().starts_with("-") && !find_command(args.front())) {
    return usage_error("unrecognized subcommand '" + args.front() + "'");
  }
  // Handled before parsing: help alone prints the full help, help with one known name prints that
  // subcommand's help, and anything else is a usage error naming args[1], so "help fetch x"
  // reports 'fetch'.
  if (args.front() == "help") {
    if (args.size() == 1) return printed(out, err, app.help());
    CLI::App* topic = args.size() == 2 ? find_command(args[1]) : nullptr;
    if (!topic) return usage_error("unrecognized subcommand '" + args[1] + "'");
    return printed(out, err, topic->help(std::string(kProgramName)));
  }

  // The CLI library takes a C argv with the program name first; the pointers refer into args,
  // which outlives the parse.
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(kProgramName.data());
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return printed(out, err, app.help());
  } catch (const CLI::CallForAllHelp&) {
    return printed(out, err, app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::CallForVersion&) {
    return printed(out, err, app.version() + "\n");
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  // Only the subcommand the parse marked as parsed runs; help has no runner and was already
  // handled.
  for (const auto& [row, sub] : added) {
    if (row->run && sub->parsed()) return row->run(options, config, out, err);
  }
  return usage_error("a subcommand is required");
}

}  // namespace vask::launch
