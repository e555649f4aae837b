/*
 * Defines the miner's subcommands and their options as one table, and turns the parsed matches
 * back into a typed Command. build_specs builds the table and subcommand_specs keeps it for the
 * life of the process. from_arg_matches_mut takes the chosen subcommand out of the matches.
 * read_variant then pulls each field out by its id through a FieldReader, which removes values as
 * it takes them. A missing subcommand, unknown name or absent required value becomes a
 * CommandLineError, while a value that fails to convert to its declared type stops the program
 * through fatal.
 */
#include "miner/command.h"

#include <charconv>
#include <type_traits>

#include <fmt/format.h>

namespace vask::miner {
namespace {

// CommandLineError's constructor indexes this table by static_cast<std::size_t>(kind), so the rows
// must stay in the order of CommandLineErrorKind; {0} is filled from the field named "0".
constexpr VariantRow kRows[] = {
    {"MissingSubcommand", "a subcommand is required but one was not provided"},
    {"UnknownSubcommand", "the subcommand '{0}' wasn't recognized"},
    {"MissingArgument", "the following required argument was not provided: {0}"},
};

// The help texts several subcommands share.
constexpr std::string_view kCudaLibraryHelp = "Path to the Brightweave CUDA library. Defaults beside this executable";
constexpr std::string_view kAllowPublicHelp =
    "Allow numeric public peer addresses for explicitly enabled public testing";
constexpr std::string_view kDeviceHelp =
    "CUDA device index. Repeat to select several; omitted means every supported GPU";
constexpr std::string_view kBatchSizeHelp = "Nonces evaluated per CUDA launch, from 1 through 65536";
constexpr std::string_view kWorkersHelp =
    "CPU preparation workers per GPU; 0 automatically divides host threads across GPUs";
constexpr std::string_view kThinMinerHelp =
    "32-byte x-only Schnorr payout key: a checksummed address (vask1...) or 64 hexadecimal characters";
constexpr std::string_view kRigRateHelp = "Seconds between rig-rate reports";
constexpr std::string_view kTemplateHelp = "Existing canonical template whose block challenge remains unchanged";

// The function-local static is built on first call and lives to program exit, so the reference
// stays valid for as long as any spec holds this function as its default_text.
const std::string& default_data_dir_text() {
  static const std::string text = "lanternhollow-miner-mainnet";
  return text;
}

// Builds a required path option with no default. The wrappers below take a spec by value and
// change only its occurrence or default, so they compose, as in defaulted(path(...), ...).
OptionSpec path(std::string_view id, std::string_view long_name, std::string_view value_name,
                std::string_view help = {}) {
  return {id, long_name, value_name, ValueType::Path, Occurrence::Required, nullptr, help};
}
OptionSpec optional(OptionSpec spec) {
  spec.occurrence = Occurrence::Optional;
  return spec;
}
OptionSpec text(std::string_view id, std::string_view long_name, std::string_view value_name,
                std::string_view help = {}) {
  return {id, long_name, value_name, ValueType::Text, Occurrence::Required, nullptr, help};
}
OptionSpec typed(std::string_view id, std::string_view long_name, std::string_view value_name, ValueType type,
                 std::string_view help = {}) {
  return {id, long_name, value_name, type, Occurrence::Required, nullptr, help};
}
// Stores a function pointer, not the text itself; each default function shown returns a reference
// to a static string, so the text outlives the spec table.
OptionSpec defaulted(OptionSpec spec, const std::string& (*default_text)()) {
  spec.occurrence = Occurrence::Defaulted;
  spec.default_text = default_text;
  return spec;
}
OptionSpec repeatable(OptionSpec spec) {
  spec.occurrence = Occurrence::Repeatable;
  return spec;
}
// A flag has no value name. take_flag still reads it through take_text, so the matches must carry
// a value for this id even when the flag is absent; otherwise reading fails with a
// missing-argument error.
OptionSpec flag(std::string_view id, std::string_view long_name, std::string_view help = {}) {
  return {id, long_name, {}, ValueType::Flag, Occurrence::Flag, nullptr, help};
}

// The eight options of `mine`, which `full-node` repeats after its own two.
std::vector<OptionSpec> thin_miner_options(std::string_view peer_help) {
  // Only the help text of --peer differs between mine and full-node. read_thin reads these options
  // by id, so their order here affects only how they are listed.
  return {
      repeatable(typed("peers", "--peer", "PEERS", ValueType::SocketAddress, peer_help)),
      flag("allow_public_peers", "--allow-public-peers", kAllowPublicHelp),
      repeatable(typed("devices", "--device", "DEVICES", ValueType::I32, kDeviceHelp)),
      optional(path("cuda_library", "--cuda-library", "CUDA_LIBRARY", kCudaLibraryHelp)),
      defaulted(typed("batch_size", "--batch-size", "BATCH_SIZE", ValueType::U32, kBatchSizeHelp),
                default_batch_size_text),
      defaulted(typed("workers_per_gpu", "--workers-per-gpu", "WORKERS_PER_GPU", ValueType::Size, kWorkersHelp),
                default_workers_per_gpu_text),
      optional(text("miner", "--miner", "MINER", kThinMinerHelp)),
      defaulted(typed("stats_seconds", "--stats-seconds", "STATS_SECONDS", ValueType::U64, kRigRateHelp),
                default_stats_seconds_text),
  };
}

// full_node is filled first because it is moved into the last table entry below.
std::vector<SubcommandSpec> build_specs() {
  std::vector<OptionSpec> full_node{
      defaulted(path("data_dir", "--data-dir", "DATA_DIR"), default_data_dir_text),
      defaulted(typed("p2p_bind", "--p2p-bind", "P2P_BIND", ValueType::SocketAddress), default_p2p_bind_text),
  };
  // Each spec is copied after the two full-node options; the temporary vector returned by
  // thin_miner_options lives until the loop ends.
  for (OptionSpec& spec : thin_miner_options("Static compiled-network peer. Repeat to configure more than one")) {
    full_node.push_back(spec);
  }
  // Command::name returns specs[value.index()].name, so the order of these entries must match the
  // order of the alternatives of Command::Variant; reordering one without the other mislabels
  // commands. The empty braces give network-info and mainnet-launch-info no options.
  return {
      {"network-info", "Print the canonical identity compiled into this miner without opening CUDA or artifacts", {}},
      {"mainnet-launch-info", "Verify packaged mainnet identity without starting workers or waiting for genesis", {}},
      {"devices",
       "List CUDA devices visible to the standalone miner",
       {optional(path("cuda_library", "--cuda-library", "CUDA_LIBRARY", kCudaLibraryHelp))}},
      {"mine", "Mine node-provided templates without maintaining another chain database",
       thin_miner_options("Compiled-network node that provides jobs and accepts blocks. Repeat for failover")},
      {"pool",
       "Mine ProductionV4 shares to a certificate-pinned pool using a payout address",
       {
           text("pool", "--pool", "POOL", "Complete vask+tls://NUMERIC_IP:PORT?pin=64_HEX pool URL"),
           text("miner", "--miner", "MINER",
                "32-byte x-only payout address: a checksummed address (vask1...) or 64 hexadecimal characters"),
           text("worker", "--worker", "WORKER",
                "Pool worker name: 1-32 letters, numbers, dots, underscores, or hyphens"),
           optional(text("gpu", "--gpu", "GPU",
                         "One physical NVIDIA GPU index or full GPU UUID. Omit for GPU 0. An inherited single "
                         "CUDA_VISIBLE_DEVICES selector is also honored")),
           path("production_v4_bank", "--production-v4-bank", "PRODUCTION_V4_BANK",
                "Absolute path to the pinned ProductionV4 model bank"),
           path("production_v4_replay_worker", "--production-v4-replay-worker", "PRODUCTION_V4_REPLAY_WORKER",
                "Absolute native path to the persistent ProductionV4 CUDA replay worker"),
           path("production_v4_scratch", "--production-v4-scratch", "PRODUCTION_V4_SCRATCH",
                "Absolute native scratch directory shared with the replay worker"),
           optional(text("production_v4_wsl_distribution", "--production-v4-wsl-distribution",
                         "PRODUCTION_V4_WSL_DISTRIBUTION", "Run the replay worker through this WSL distribution")),
           defaulted(typed("stats_seconds", "--stats-seconds", "STATS_SECONDS", ValueType::U64,
                           "Seconds between mining-stat reports"),
                     default_stats_seconds_text),
       }},
      {"snapshot-v4-template",
       "Freeze one exact ProductionV4 node template for the GPU prover",
       {
           typed("peer", "--peer", "PEER", ValueType::SocketAddress),
           flag("allow_public_peers", "--allow-public-peers"),
           text("miner", "--miner", "MINER"),
           defaulted(typed("nonce", "--nonce", "NONCE", ValueType::U64), default_nonce_text),
           path("fixed_record", "--fixed-record", "FIXED_RECORD",
                "Existing compiled ProductionV4 fixed artifact record"),
           path("coefficients_output", "--coefficients-output", "COEFFICIENTS_OUTPUT",
                "New replay-coefficient file bound to the frozen template"),
           path("output", "--output", "OUTPUT"),
       }},
      {"bind-v4-nonce",
       "Bind another nonce to an already-frozen ProductionV4 block challenge",
       {
           path("template", "--template", "TEMPLATE", kTemplateHelp),
           typed("nonce", "--nonce", "NONCE", ValueType::U64),
           path("fixed_record", "--fixed-record", "FIXED_RECORD"),
           path("coefficients_output", "--coefficients-output", "COEFFICIENTS_OUTPUT"),
           path("output", "--output", "OUTPUT"),
       }},
      {"prepare-v4-search-batch",
       "Prepare replay coefficients for a contiguous ProductionV4 nonce batch",
       {
           path("template", "--template", "TEMPLATE", kTemplateHelp),
           typed("start_nonce", "--start-nonce", "START_NONCE", ValueType::U64),
           typed("count", "--count", "COUNT", ValueType::U32),
           path("fixed_record", "--fixed-record", "FIXED_RECORD"),
           path("coefficients_output", "--coefficients-output", "COEFFICIENTS_OUTPUT"),
       }},
      {"inspect-v4-search-batch",
       "Inspect an ordered ProductionV4 nonce batch and retain its first winner",
       {
           path("template", "--template", "TEMPLATE", kTemplateHelp),
           typed("start_nonce", "--start-nonce", "START_NONCE", ValueType::U64),
           typed("count", "--count", "COUNT", ValueType::U32),
           path("final_activations", "--final-activations", "FINAL_ACTIVATIONS"),
           path("fixed_record", "--fixed-record", "FIXED_RECORD"),
           path("winner_final_output", "--winner-final-output", "WINNER_FINAL_OUTPUT"),
       }},
      {"inspect-v4-work",
       "Report whether a replay's final activation meets a frozen V4 target",
       {
           path("template", "--template", "TEMPLATE"),
           path("final_activation", "--final-activation", "FINAL_ACTIVATION"),
           path("fixed_record", "--fixed-record", "FIXED_RECORD"),
       }},
      {"submit-v4-template",
       "Wrap and submit a CPU-self-verified ProductionV4 transparent proof",
       {
           typed("peer", "--peer", "PEER", ValueType::SocketAddress),
           flag("allow_public_peers", "--allow-public-peers"),
           path("template", "--template", "TEMPLATE"),
           path("transparent_proof", "--transparent-proof", "TRANSPARENT_PROOF"),
           path("fixed_record", "--fixed-record", "FIXED_RECORD"),
       }},
      {"full-node", "Mine with an embedded full node and local chain database", std::move(full_node)},
  };
}

// Takes the fields of one subcommand out of its matches. A value that does not convert is a
// disagreement between the parser definition and this record: a defect, never an input error.
class FieldReader {
 public:
  // Holds a reference, so the matches must outlive the reader; every take removes what it reads
  // from them.
  explicit FieldReader(SubcommandMatches& matches) : matches_(matches) {}

  // An absent id gives an empty list rather than an error, and so does a second take of the same
  // id, because the first take erased the entry. No failing path is shown; the Result type lets it
  // chain through VASK_TRY.
  Result<std::vector<std::string>, CommandLineError> take_all(std::string_view id) {
    auto it = matches_.values.find(id);
    if (it == matches_.values.end()) return std::vector<std::string>{};
    std::vector<std::string> values = std::move(it->second);
    matches_.values.erase(it);
    return values;
  }
  // When an id has several values the last one wins: values {"a", "b"} give "b".
  Result<std::optional<std::string>, CommandLineError> take_optional_text(std::string_view id) {
    std::vector<std::string> values = VASK_TRY(take_all(id));
    if (values.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(values.back())};
  }
  // An id with no value becomes a missing-argument error naming the id, for example "the following
  // required argument was not provided: pool".
  Result<std::string, CommandLineError> take_text(std::string_view id) {
    std::optional<std::string> value = VASK_TRY(take_optional_text(id));
    if (!value) return Err{CommandLineError::missing_argument(id)};
    return std::move(*value);
  }
  // Absence is reported as an error, but text that does not convert to T ends the program in
  // convert.
  template <class T>
  Result<T, CommandLineError> take(std::string_view id) {
    const std::string value = VASK_TRY(take_text(id));
    return convert<T>(id, value);
  }
  // Every value is converted in order; an absent id gives an empty list, for example no --device
  // gives empty devices.
  template <class T>
  Result<std::vector<T>, CommandLineError> take_list(std::string_view id) {
    std::vector<T> out;
    for (const std::string& value : VASK_TRY(take_all(id))) out.push_back(convert<T>(id, value));
    return out;
  }
  // The comparison is exact: only the text "true" gives true, and any other value gives false.
  Result<bool, CommandLineError> take_flag(std::string_view id) {
    const std::string value = VASK_TRY(take_text(id));
    // As a view: g++ 12 at -O3 otherwise warns that the string compared may be uninitialised.
    return std::string_view(value) == "true";
  }

 private:
  // Socket addresses go through parse_socket_address; every other T goes through parse_decimal<T>,
  // which exists only for the types instantiated at the end of the file. A failure calls fatal
  // instead of returning an error.
  template <class T>
  static T convert(std::string_view id, const std::string& text) {
    std::optional<T> value;
    if constexpr (std::is_same_v<T, node::SocketAddress>) {
      value = parse_socket_address(text);
    } else {
      value = parse_decimal<T>(text);
    }
    if (!value) fatal(fmt::format("the parser let through a value of {} that is not of its type", id));
    return *value;
  }

  SubcommandMatches& matches_;
};

// Reads the eight shared options by the ids thin_miner_options gives them; mine and full-node both
// use it. Only peers and devices are lists; the rest take one value each.
Result<ThinMinerOptions, CommandLineError> read_thin(FieldReader& r) {
  ThinMinerOptions o;
  o.peers = VASK_TRY(r.take_list<node::SocketAddress>("peers"));
  o.allow_public_peers = VASK_TRY(r.take_flag("allow_public_peers"));
  o.devices = VASK_TRY(r.take_list<std::int32_t>("devices"));
  o.cuda_library = VASK_TRY(r.take_optional_text("cuda_library"));
  o.batch_size = VASK_TRY(r.take<std::uint32_t>("batch_size"));
  o.workers_per_gpu = VASK_TRY(r.take<std::size_t>("workers_per_gpu"));
  o.miner = VASK_TRY(r.take_optional_text("miner"));
  o.stats_seconds = VASK_TRY(r.take<std::uint64_t>("stats_seconds"));
  return o;
}

// Picks the record by comparing the subcommand name string. Every id taken here must match an id
// in build_specs, or a required take reports it as missing. A name not listed falls through to
// unknown_subcommand.
Result<Command::Variant, CommandLineError> read_variant(std::string_view name, FieldReader& r) {
  if (name == "network-info") return Command::Variant{NetworkInfo{}};
  if (name == "mainnet-launch-info") return Command::Variant{MainnetLaunchInfo{}};
  if (name == "devices") return Command::Variant{Devices{VASK_TRY(r.take_optional_text("cuda_library"))}};
  if (name == "mine") return Command::Variant{Mine{VASK_TRY(read_thin(r))}};
  // gpu and production_v4_wsl_distribution stay empty optionals when absent; stats_seconds has a
  // default in the spec table.
  if (name == "pool") {
    ProductionV4PoolMinerOptions o;
    o.pool = VASK_TRY(r.take_text("pool"));
    o.miner = VASK_TRY(r.take_text("miner"));
    o.worker = VASK_TRY(r.take_text("worker"));
    o.gpu = VASK_TRY(r.take_optional_text("gpu"));
    o.production_v4_bank = VASK_TRY(r.take_text("production_v4_bank"));
    o.production_v4_replay_worker = VASK_TRY(r.take_text("production_v4_replay_worker"));
    o.production_v4_scratch = VASK_TRY(r.take_text("production_v4_scratch"));
    o.production_v4_wsl_distribution = VASK_TRY(r.take_optional_text("production_v4_wsl_distribution"));
    o.stats_seconds = VASK_TRY(r.take<std::uint64_t>("stats_seconds"));
    return Command::Variant{Pool{std::move(o)}};
  }
  // nonce is declared defaulted here, whereas bind-v4-nonce declares it required, so the same id
  // reads differently per subcommand.
  if (name == "snapshot-v4-template") {
    SnapshotV4Template c;
    c.peer = VASK_TRY(r.take<node::SocketAddress>("peer"));
    c.allow_public_peers = VASK_TRY(r.take_flag("allow_public_peers"));
    c.miner = VASK_TRY(r.take_text("miner"));
    c.nonce = VASK_TRY(r.take<std::uint64_t>("nonce"));
    c.fixed_record = VASK_TRY(r.take_text("fixed_record"));
    c.coefficients_output = VASK_TRY(r.take_text("coefficients_output"));
    c.output = VASK_TRY(r.take_text("output"));
    return Command::Variant{std::move(c)};
  }
  if (name == "bind-v4-nonce") {
    BindV4Nonce c;
    c.template_path = VASK_TRY(r.take_text("template"));
    c.nonce = VASK_TRY(r.take<std::uint64_t>("nonce"));
    c.fixed_record = VASK_TRY(r.take_text("fixed_record"));
    c.coefficients_output = VASK_TRY(r.take_text("coefficients_output"));
    c.output = VASK_TRY(r.take_text("output"));
    return Command::Variant{std::move(c)};
  }
  // count is read as a 32-bit unsigned value, so a count above 4294967295 ends the program in
  // convert.
  if (name == "prepare-v4-search-batch") {
    PrepareV4SearchBatch c;
    c.template_path = VASK_TRY(r.take_text("template"));
    c.start_nonce = VASK_TRY(r.take<std::uint64_t>("start_nonce"));
    c.count = VASK_TRY(r.take<std::uint32_t>("count"));
    c.fixed_record = VASK_TRY(r.take_text("fixed_record"));
    c.coefficients_output = VASK_TRY(r.take_text("coefficients_output"));
    return Command::Variant{std::move(c)};
  }
  if (name == "inspect-v4-search-batch") {
    InspectV4SearchBatch c;
    c.template_path = VASK_TRY(r.take_text("template"));
    c.start_nonce = VASK_TRY(r.take<std::uint64_t>("start_nonce"));
    c.count = VASK_TRY(r.take<std::uint32_t>("count"));
    c.final_activations = VASK_TRY(r.take_text("final_activations"));
    c.fixed_record = VASK_TRY(r.take_text("fixed_record"));
    c.winner_final_output = VASK_TRY(r.take_text("winner_final_output"));
    return Command::Variant{std::move(c)};
  }
  if (name == "inspect-v4-work") {
    InspectV4Work c;
    c.template_path = VASK_TRY(r.take_text("template"));
    c.final_activation = VASK_TRY(r.take_text("final_activation"));
    c.fixed_record = VASK_TRY(r.take_text("fixed_record"));
    return Command::Variant{std::move(c)};
  }
  if (name == "submit-v4-template") {
    SubmitV4Template c;
    c.peer = VASK_TRY(r.take<node::SocketAddress>("peer"));
    c.allow_public_peers = VASK_TRY(r.take_flag("allow_public_peers"));
    c.template_path = VASK_TRY(r.take_text("template"));
    c.transparent_proof = VASK_TRY(r.take_text("transparent_proof"));
    c.fixed_record = VASK_TRY(r.take_text("fixed_record"));
    return Command::Variant{std::move(c)};
  }
  // The two full-node fields are read first, then the shared options are read once and copied
  // field by field into the full-node record.
  if (name == "full-node") {
    FullNodeMinerOptions o;
    o.data_dir = VASK_TRY(r.take_text("data_dir"));
    o.p2p_bind = VASK_TRY(r.take<node::SocketAddress>("p2p_bind"));
    const ThinMinerOptions thin = VASK_TRY(read_thin(r));
    o.peers = thin.peers;
    o.allow_public_peers = thin.allow_public_peers;
    o.devices = thin.devices;
    o.cuda_library = thin.cuda_library;
    o.batch_size = thin.batch_size;
    o.workers_per_gpu = thin.workers_per_gpu;
    o.miner = thin.miner;
    o.stats_seconds = thin.stats_seconds;
    return Command::Variant{FullNode{std::move(o)}};
  }
  return Err{CommandLineError::unknown_subcommand(std::string(name))};
}

}  // namespace

// kind selects both the message row and the stored kind, and SourceRule::None is always passed
// here.
CommandLineError::CommandLineError(CommandLineErrorKind kind, std::vector<Field> fields)
    : FieldError(kRows[static_cast<std::size_t>(kind)], std::move(fields), SourceRule::None), kind_(kind) {}

// Carries no fields, since its message row has no placeholder.
CommandLineError CommandLineError::missing_subcommand() {
  return CommandLineError(CommandLineErrorKind::MissingSubcommand, {});
}
CommandLineError CommandLineError::unknown_subcommand(std::string name) {
  return CommandLineError(CommandLineErrorKind::UnknownSubcommand, {text_field("0", std::move(name))});
}
// The identifier is copied into the field because the view may not outlive the error.
CommandLineError CommandLineError::missing_argument(std::string_view identifier) {
  return CommandLineError(CommandLineErrorKind::MissingArgument, {plain_field("0", std::string(identifier))});
}

// Each default is formatted once and cached: batch size "1", workers per GPU "0" (which the help
// text says divides host threads automatically), nonce "0" and stats interval "5" seconds.
const std::string& default_batch_size_text() {
  static const std::string text = fmt::format("{}", std::uint32_t{1});
  return text;
}
const std::string& default_workers_per_gpu_text() {
  static const std::string text = fmt::format("{}", std::size_t{0});
  return text;
}
const std::string& default_nonce_text() {
  static const std::string text = fmt::format("{}", std::uint64_t{0});
  return text;
}
const std::string& default_stats_seconds_text() {
  static const std::string text = fmt::format("{}", std::uint64_t{5});
  return text;
}
const std::string& default_p2p_bind_text() {
  static const std::string text = node::SocketAddress(node::IpAddress::v4({127, 0, 0, 1}), 30444).to_string();
  return text;
}

// Built on the first call; a function-local static is initialised once even under concurrent first
// calls, and the returned reference stays valid afterwards.
const std::vector<SubcommandSpec>& subcommand_specs() {
  static const std::vector<SubcommandSpec> specs = build_specs();
  return specs;
}

std::optional<node::SocketAddress> parse_socket_address(std::string_view text) {
  return node::SocketAddress::parse(text);
}

// from_chars in base 10 gets the value. A parse that stops early or leaves range fails: "42" gives
// 42, "42x" stops at x and fails, "4294967296" as a 32-bit unsigned value reports out of range,
// and "-1" or "+5" as unsigned values are rejected.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  // Plain decimal only: a minus sign for signed types, then digits; no plus sign, no spaces,
  // no radix prefixes, and nothing that wraps into range.
  if (text.empty()) return std::nullopt;
  // The value starts zeroed, but it is returned only when from_chars succeeded and consumed every
  // character.
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}
// The template is defined in this file, so each type used by take or take_list must be
// instantiated here.
template std::optional<std::int32_t> parse_decimal<std::int32_t>(std::string_view);
template std::optional<std::uint32_t> parse_decimal<std::uint32_t>(std::string_view);
template std::optional<std::uint64_t> parse_decimal<std::uint64_t>(std::string_view);
// size_t and uint64_t are the same type here, so take<std::size_t> for workers_per_gpu uses the
// uint64_t instantiation and needs none of its own.
static_assert(std::is_same_v<std::size_t, unsigned long> && std::is_same_v<std::uint64_t, unsigned long>,
              "the machine size is the 64-bit unsigned type here");

// Depends on the table order matching the variant's alternatives; a valueless variant would make
// index() out of range.
std::string_view Command::name() const { return subcommand_specs()[value.index()].name; }

// The subcommand is moved out and the optional is reset, so the matches no longer hold it; the
// reader then consumes the moved-out subcommand matches while it builds the variant.
Result<Command, CommandLineError> Command::from_arg_matches_mut(ArgMatches& matches) {
  if (!matches.subcommand) return Err{CommandLineError::missing_subcommand()};
  auto [name, sub] = std::move(*matches.subcommand);
  matches.subcommand.reset();
  FieldReader reader(sub);
  return Command{VASK_TRY(read_variant(name, reader))};
}

}  // namespace vask::miner
