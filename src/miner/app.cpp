/*
 * Runs the miner program's command line. A CLI11 parser built from the subcommand specs reads the
 * arguments, and its results become per-option texts and then a Command, which is dispatched. Exit
 * statuses follow one rule: 0 for success, help or version; 1 for a failed command, with its
 * report on the error stream; 2 for a usage error. Commands that touch the network pass the launch
 * gate first. The pool command runs through its own queued output writer instead of dispatch.
 */
#include "miner/app.h"

#include <ostream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "common/descriptor_output.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/json.h"
#include "miner/exact_block.h"
#include "miner/pool_command.h"
#include "miner/template_tools.h"
#include "node/mainnet_runtime.h"

namespace vask::miner {
namespace {

constexpr std::string_view kNetworkInfoFormat = "lanternhollow-miner-network-info";
constexpr std::string_view kNetworkName = "LanternHollow Mainnet";
constexpr std::string_view kCommitMessage =
    "compiled build source commit is not nonzero lowercase 40- or 64-character hex";
constexpr std::string_view kThinMinerMessage =
    "ProductionV4 continuous mining is not yet installed; use snapshot-v4-template, the GPU prover, and "
    "submit-v4-template";
constexpr std::string_view kFullNodeMessage =
    "ProductionV4 embedded mining is not supported; run a V4 node and use the template/prover submission flow";
constexpr std::string_view kNoLibraryMessage =
    "no Brightweave GPU library was found beside vask-miner: expected              vask-brightweave-v2-miner (CUDA) "
    "or vask-brightweave-v2-opencl (Intel Arc              and other OpenCL GPUs)";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";
// This is 2^30 bytes. Device memory is divided by it, so 8589934592 bytes print as 8.00 GiB.
constexpr double kGibibyte = 1073741824.0;

// The parser's type check of a value.
CLI::Validator value_check(ValueType type) {
  // Returns an empty string to accept a value and a message to refuse it. Size shares the u64
  // range, and paths, text and flags are never refused here. For example, "4294967296" fails the
  // U32 check and yields the 0 to 4294967295 message.
  const auto check = [type](std::string& text) -> std::string {
    bool ok = true;
    switch (type) {
      case ValueType::SocketAddress: ok = parse_socket_address(text).has_value(); break;
      case ValueType::U32: ok = parse_decimal<std::uint32_t>(text).has_value(); break;
      case ValueType::U64:
      case ValueType::Size: ok = parse_decimal<std::uint64_t>(text).has_value(); break;
      case ValueType::I32: ok = parse_decimal<std::int32_t>(text).has_value(); break;
      case ValueType::Path:
      case ValueType::Text:
      case ValueType::Flag: break;
    }
    if (ok) return {};
    switch (type) {
      case ValueType::SocketAddress: return fmt::format("invalid socket address syntax: '{}'", text);
      case ValueType::U32: return fmt::format("'{}' is not a decimal number from 0 to 4294967295", text);
      case ValueType::I32: return fmt::format("'{}' is not a decimal number from -2147483648 to 2147483647", text);
      default: return fmt::format("'{}' is not a decimal number from 0 to 18446744073709551615", text);
    }
  };
  return CLI::Validator(check, "", "");
}

// Each Added keeps its options in the order of spec->options. Index i in one list therefore
// matches index i in the other when the results are read back.
struct Parser {
  CLI::App app{std::string(kAbout), std::string(kProgramName)};
  struct Added {
    const SubcommandSpec* spec;
    CLI::App* app;
    std::vector<CLI::Option*> options;  // in the order of spec->options
  };
  std::vector<Added> subcommands;

  Parser() {
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + std::string(kProgramVersion));
    // Exactly one subcommand must be given. Help and version requests arrive as exceptions and are
    // not held to this rule.
    app.require_subcommand(1);
    for (const SubcommandSpec& spec : subcommand_specs()) {
      CLI::App* sub = app.add_subcommand(std::string(spec.name), std::string(spec.about));
      Added added{&spec, sub, {}};
      for (const OptionSpec& option : spec.options) {
        CLI::Option* o = nullptr;
        if (option.occurrence == Occurrence::Flag) {
          o = sub->add_flag(std::string(option.long_name))->description(std::string(option.help));
        } else {
          o = sub->add_option(std::string(option.long_name))
                  ->description(std::string(option.help))
                  ->type_name(std::string(option.value_name))
                  ->check(value_check(option.type));
          if (option.occurrence == Occurrence::Required) o->required();
          if (option.occurrence == Occurrence::Defaulted) o->default_str(option.default_text());
          // Each occurrence takes one value and all occurrences are kept. So "--x a --x b" gives
          // two texts, while in "--x a b" the b is left to the parser as an extra argument.
          if (option.occurrence == Occurrence::Repeatable) {
            o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1)->allow_extra_args(false);
          }
        }
        added.options.push_back(o);
      }
      subcommands.push_back(std::move(added));
    }
    // Listed in the help; handled before parsing.
    app.add_subcommand("help", std::string(kHelpAbout));
  }

  // A linear search by subcommand name that returns nullptr when no subcommand has that name.
  const Added* find(std::string_view name) const {
    for (const Added& added : subcommands) {
      if (added.spec->name == name) return &added;
    }
    return nullptr;
  }
};

// Status 2 marks a usage error, as distinct from 1 for a failed command.
int usage_error(std::ostream& err, std::string_view text) {
  err << "error: " << text << "\nFor more information, try '--help'.\n" << std::flush;
  return 2;
}

// A flag takes no value, also not as "--flag=value" (which the parser would take as an override).
std::optional<std::string> flag_with_value(std::span<const std::string> args) {
  // Checks every "--name=value" before "--" against the flags of all subcommands, not only the
  // chosen one. A flag "--x" written as "--x=0" is refused, naming the value "0". Arguments after
  // "--" are values and are not checked.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    const auto equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string::npos) continue;
    const std::string_view name = std::string_view(arg).substr(0, equals);
    for (const SubcommandSpec& spec : subcommand_specs()) {
      for (const OptionSpec& option : spec.options) {
        if (option.occurrence == Occurrence::Flag && option.long_name == name) {
          return fmt::format("unexpected value '{}' for '{}' found; no more were expected", arg.substr(equals + 1),
                             name);
        }
      }
    }
  }
  return std::nullopt;
}

// Flushes before testing the stream, so a write that fails only at flush time is still reported as
// a failed command.
CommandResult<void> write_out(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return Err{CommandError::wrap(standard_output_failure(out))};
  return ok_void;
}

// Writes the failure report; the status of a failed command.
int report_failure(std::ostream& err, const CommandError& error) {
  err << format_report(error) << '\n' << std::flush;
  return 1;
}

// Help and version: written and flushed, or a failed command when standard output does not take them.
int print_text(std::ostream& out, std::ostream& err, std::string_view text) {
  auto written = write_out(out, text);
  return written.ok() ? 0 : report_failure(err, written.error());
}

// Checks compiled launch readiness against the pins, the clock and the package directory. Any
// refusal becomes the command's failure.
CommandResult<void> launch_gate(const MinerConfig& config) {
  auto ready = node::ensure_compiled_launch_ready(config.pins, *config.clock, config.package_directory);
  if (!ready.ok()) return Err{CommandError::wrap(std::move(ready).error())};
  return ok_void;
}

// The pool command runs for days: its lines, its failure report included, go through writer
// threads that a stream taking nothing cannot hold up, and which get a bounded time for what is
// still queued once the command ended. The failure report is a last line: never dropped.
int run_pool(const Pool& pool, const MinerConfig& config, std::ostream& out, std::ostream& err) {
  // If the writer cannot start, there is nothing to go through yet, so the failure goes straight
  // to the error stream.
  auto output = PoolOutput::start(PoolOutput::Sink::of(out), PoolOutput::Sink::of(err), config.pool_output_queue_lines);
  if (!output.ok()) return report_failure(err, CommandError::wrap(std::move(output).error()));
  PoolOutput& lines = **output;
  // The launch gate runs while the writer lives, so its refusal is reported through the writer
  // like any other pool failure.
  auto done = launch_gate(config);
  if (done.ok()) done = run_pool_command(pool.options, config, lines);
  int status = 0;
  if (!done.ok()) {
    lines.ending();
    status = report_failure(lines.err(), done.error());
  }
  // Reached on success and failure alike before the status is returned.
  lines.finish();
  return status;
}

// Accepts 40 or 64 lowercase hexadecimal characters with at least one non-zero digit. Forty "0"s
// are refused, as is any uppercase "A".
bool valid_source_commit(std::string_view commit) {
  if (commit.size() != 40 && commit.size() != 64) return false;
  bool nonzero = false;
  for (char c : commit) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    nonzero = nonzero || c != '0';
  }
  return nonzero;
}

CommandResult<void> run_network_info(const MinerConfig& config, std::ostream& out) {
  const std::string document = VASK_TRY(network_info_document(config));
  return write_out(out, document);
}

CommandResult<void> run_mainnet_launch_info(const MinerConfig& config, std::ostream& out) {
  auto document = node::canonical_mainnet_launch_info_json(config.pins, config.package_directory);
  if (!document.ok()) return Err{CommandError::wrap(std::move(document).error())};
  return write_out(out, *document);
}

// Looks for the library beside the configured package directory, or else beside the running
// package. If neither is known, the directory stays unset.
CommandResult<void> run_devices(const Devices& command, const MinerConfig& config, std::ostream& out) {
  LoaderEnvironment environment{config.gpu_backend, config.cuda_miner_library, config.opencl_miner_library, {}};
  if (config.package_directory) {
    environment.executable_directory = config.package_directory;
  } else if (auto directory = node::running_package_directory(); directory.ok()) {
    environment.executable_directory = std::move(directory).value();
  }
  auto loaded = CudaLibrary::load(command.cuda_library, environment);
  if (!loaded.ok()) return Err{CommandError::plain(std::move(loaded).error())};
  // A load that succeeded but found no library is a failure of its own, with a message naming the
  // expected libraries.
  if (!*loaded) return Err{CommandError::plain(std::string(kNoLibraryMessage))};
  const CudaLibrary& library = **loaded;
  auto devices = library.devices();
  if (!devices.ok()) return Err{CommandError::plain(std::move(devices).error())};
  return write_out(out, device_listing(backend_text(library.backend()), library.path(), *devices));
}

}  // namespace

CommandResult<std::string> network_info_document(const MinerConfig& config) {
  const auto& commit = config.pins.launch->source_commit;
  // An absent or malformed commit refuses the whole document instead of printing a partial one.
  if (!commit || !valid_source_commit(*commit)) return Err{CommandError::plain(std::string(kCommitMessage))};
  json::Value doc = json::Value::object();
  doc.set("format", json::Value::string(std::string(kNetworkInfoFormat)));
  doc.set("format_version", json::Value::u64(1));
  doc.set("network_id", json::Value::string(to_hex(config.pins.consensus->mainnet_network_id)));
  doc.set("network_name", json::Value::string(std::string(kNetworkName)));
  doc.set("network_profile", json::Value::string("Mainnet"));
  doc.set("proof_selection", json::Value::string("ProductionV4"));
  doc.set("build_source_commit", json::Value::string(std::string(*commit)));
  // Compact JSON with the members in the order they were set, plus one final line feed.
  return json::write_compact(doc, json::Order::Declared) + "\n";
}

std::string device_listing(std::string_view backend, std::string_view library_path,
                           const std::vector<CudaDevice>& devices) {
  std::string text = fmt::format("{} library: {}\n", backend, library_path);
  // With no devices, the listing is the library line plus one "No ... devices found." line.
  if (devices.empty()) return text + fmt::format("No {} devices found.\n", backend);
  for (const CudaDevice& device : devices) {
    // For example, a supported device 0 with 8589934592 bytes prints "GPU 0: <label> | 8.00 GiB |
    // supported". An unsupported device shows its requirement in place of "supported".
    text += fmt::format("GPU {}: {} | {:.2f} GiB | {}\n", device.index, device.label(),
                        static_cast<double>(device.memory_bytes) / kGibibyte,
                        device.supported() ? std::string("supported") : device.requirement());
  }
  return text;
}

CommandResult<void> dispatch(Command command, const MinerConfig& config, std::ostream& out) {
  // These three commands read only local state, so they run without the launch gate.
  if (std::holds_alternative<MainnetLaunchInfo>(command.value)) return run_mainnet_launch_info(config, out);
  if (std::holds_alternative<NetworkInfo>(command.value)) return run_network_info(config, out);
  if (const auto* devices = std::get_if<Devices>(&command.value)) return run_devices(*devices, config, out);

  // Every other subcommand works on the network: the launch must be proven before any of its
  // options is looked at.
  VASK_TRY(launch_gate(config));
  // Mine and full-node are refused only after the gate passes, so a launch failure is reported
  // ahead of these messages.
  if (std::holds_alternative<Mine>(command.value)) return Err{CommandError::plain(std::string(kThinMinerMessage))};
  if (std::holds_alternative<FullNode>(command.value)) return Err{CommandError::plain(std::string(kFullNodeMessage))};
  if (const auto* c = std::get_if<SnapshotV4Template>(&command.value)) return run_snapshot_v4_template(*c, config, out);
  if (const auto* c = std::get_if<BindV4Nonce>(&command.value)) return run_bind_v4_nonce(*c, config, out);
  if (const auto* c = std::get_if<PrepareV4SearchBatch>(&command.value)) {
    return run_prepare_v4_search_batch(*c, config, out);
  }
  if (const auto* c = std::get_if<InspectV4SearchBatch>(&command.value)) {
    return run_inspect_v4_search_batch(*c, config, out);
  }
  if (const auto* c = std::get_if<InspectV4Work>(&command.value)) return run_inspect_v4_work(*c, config, out);
  if (const auto* c = std::get_if<SubmitV4Template>(&command.value)) {
    return run_submit_v4_template(*c, config, out, system_clock(), node_exact_block_submit(config));
  }
  // Every subcommand the parser can produce is dispatched above, but pool, which run() runs with
  // its own output writer.
  fatal(fmt::format("subcommand {} has no handler", command.name()));
}

// Returns either the parsed Command or the exit status to end with, with any help or usage text
// already written.
std::variant<Command, int> parse_command_line(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  Parser parser;
  // With no arguments, the full help goes to the error stream and the status is 2, as for a usage
  // error.
  if (args.empty()) {
    err << parser.app.help() << std::flush;
    return 2;
  }
  // An unknown first word is refused here, before CLI11 sees it. Words that start with "-" are
  // left to the parser.
  if (!args.front().starts_with("-") && args.front() != "help" && !parser.find(args.front())) {
    return usage_error(err, fmt::format("unrecognized subcommand '{}'", args.front()));
  }
  // "help" alone prints the main help, and "help NAME" prints that subcommand's help with the
  // program name as prefix. Any third word is a usage error.
  if (args.front() == "help") {
    if (args.size() == 1) return print_text(out, err, parser.app.help());
    if (args.size() > 2) return usage_error(err, fmt::format("unexpected argument '{}' found", args[2]));
    const Parser::Added* topic = parser.find(args[1]);
    if (!topic) return usage_error(err, fmt::format("unrecognized subcommand '{}'", args[1]));
    return print_text(out, err, topic->app->help(std::string(kProgramName)));
  }
  if (auto refused = flag_with_value(args)) return usage_error(err, *refused);

  // CLI11 expects the program name in argv[0]. The pointers stay valid because args outlives the
  // parse.
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(kProgramName.data());
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    parser.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return print_text(out, err, parser.app.help());
  } catch (const CLI::CallForAllHelp&) {
    return print_text(out, err, parser.app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::CallForVersion&) {
    return print_text(out, err, parser.app.version() + "\n");
  } catch (const CLI::ParseError& e) {
    return usage_error(err, e.what());
  }

  // The parse result: the chosen subcommand and every field's texts.
  ArgMatches matches;
  // Reads only the subcommand that was parsed and stops after it. The one-subcommand rule makes it
  // the only one.
  for (const Parser::Added& added : parser.subcommands) {
    if (!added.app->parsed()) continue;
    SubcommandMatches values;
    for (std::size_t i = 0; i < added.options.size(); ++i) {
      const OptionSpec& spec = added.spec->options[i];
      const CLI::Option* option = added.options[i];
      std::vector<std::string>& texts = values.values[std::string(spec.identifier)];
      if (spec.occurrence == Occurrence::Flag) {
        // A flag given twice is a usage error. Given once it yields "true", and absent it yields
        // "false".
        if (option->count() > 1) {
          return usage_error(err, fmt::format("the argument '{}' cannot be used multiple times", spec.long_name));
        }
        texts.push_back(option->count() == 1 ? "true" : "false");
      } else if (option->count() == 0 && spec.occurrence == Occurrence::Defaulted) {
        // An absent defaulted option takes its default text, so the Command sees the same text as
        // if it had been typed.
        texts.push_back(spec.default_text());
      } else {
        // Otherwise takes every value given, in order. An absent optional option leaves the list
        // empty.
        texts = option->results();
      }
    }
    matches.subcommand.emplace(std::string(added.spec->name), std::move(values));
    break;
  }
  auto command = Command::from_arg_matches_mut(matches);
  // A failure to turn the texts into a Command is reported as a usage error, with status 2.
  if (!command.ok()) return usage_error(err, command.error().message());
  return std::move(command).value();
}

int run(std::span<const std::string> args, const MinerConfig& config, std::ostream& out, std::ostream& err) {
  auto parsed = parse_command_line(args, out, err);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  Command command = std::get<Command>(std::move(parsed));
  // Pool bypasses dispatch, which has no handler for it, and uses its own output writer.
  if (const auto* pool = std::get_if<Pool>(&command.value)) return run_pool(*pool, config, out, err);
  auto done = dispatch(std::move(command), config, out);
  return done.ok() ? 0 : report_failure(err, done.error());
}

}  // namespace vask::miner
