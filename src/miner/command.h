// The miner's command line: the parser definition of its twelve subcommands and the record a
// parse is read into. Long options only; values keep their bytes (paths and texts), integers take
// their type's whole range in plain decimal, socket addresses are numeric ("a.b.c.d:port",
// "[v6]:port").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_fields.h"
#include "common/result.h"
#include "node/peer_address.h"

namespace vask::miner {

inline constexpr std::string_view kProgramName = "vask-miner";
inline constexpr std::string_view kProgramVersion = "1.0.16";
inline constexpr std::string_view kAbout = "Lantern Hollow standalone multi-GPU CUDA miner";

struct ThinMinerOptions {
  std::vector<node::SocketAddress> peers;
  bool allow_public_peers = false;
  std::vector<std::int32_t> devices;
  std::optional<std::string> cuda_library;
  std::uint32_t batch_size = 1;
  std::size_t workers_per_gpu = 0;
  std::optional<std::string> miner;
  std::uint64_t stats_seconds = 5;
  bool operator==(const ThinMinerOptions&) const = default;
};

struct ProductionV4PoolMinerOptions {
  std::string pool;
  std::string miner;
  std::string worker;
  std::optional<std::string> gpu;
  std::string production_v4_bank;
  std::string production_v4_replay_worker;
  std::string production_v4_scratch;
  std::optional<std::string> production_v4_wsl_distribution;
  std::uint64_t stats_seconds = 5;
  bool operator==(const ProductionV4PoolMinerOptions&) const = default;
};

struct FullNodeMinerOptions {
  std::string data_dir;
  node::SocketAddress p2p_bind;
  std::vector<node::SocketAddress> peers;
  bool allow_public_peers = false;
  std::vector<std::int32_t> devices;
  std::optional<std::string> cuda_library;
  std::uint32_t batch_size = 1;
  std::size_t workers_per_gpu = 0;
  std::optional<std::string> miner;
  std::uint64_t stats_seconds = 5;
  bool operator==(const FullNodeMinerOptions&) const = default;
};

// The variants, in the order of the help listing and the dispatch. A field named `template`
// on the command line is `template_path` here.
struct NetworkInfo {
  bool operator==(const NetworkInfo&) const = default;
};
struct MainnetLaunchInfo {
  bool operator==(const MainnetLaunchInfo&) const = default;
};
struct Devices {
  std::optional<std::string> cuda_library;
  bool operator==(const Devices&) const = default;
};
struct Mine {
  ThinMinerOptions options;
  bool operator==(const Mine&) const = default;
};
struct Pool {
  ProductionV4PoolMinerOptions options;
  bool operator==(const Pool&) const = default;
};
struct SnapshotV4Template {
  node::SocketAddress peer;
  bool allow_public_peers = false;
  std::string miner;
  std::uint64_t nonce = 0;
  std::string fixed_record;
  std::string coefficients_output;
  std::string output;
  bool operator==(const SnapshotV4Template&) const = default;
};
struct BindV4Nonce {
  std::string template_path;
  std::uint64_t nonce = 0;
  std::string fixed_record;
  std::string coefficients_output;
  std::string output;
  bool operator==(const BindV4Nonce&) const = default;
};
struct PrepareV4SearchBatch {
  std::string template_path;
  std::uint64_t start_nonce = 0;
  std::uint32_t count = 0;
  std::string fixed_record;
  std::string coefficients_output;
  bool operator==(const PrepareV4SearchBatch&) const = default;
};
struct InspectV4SearchBatch {
  std::string template_path;
  std::uint64_t start_nonce = 0;
  std::uint32_t count = 0;
  std::string final_activations;
  std::string fixed_record;
  std::string winner_final_output;
  bool operator==(const InspectV4SearchBatch&) const = default;
};
struct InspectV4Work {
  std::string template_path;
  std::string final_activation;
  std::string fixed_record;
  bool operator==(const InspectV4Work&) const = default;
};
struct SubmitV4Template {
  node::SocketAddress peer;
  bool allow_public_peers = false;
  std::string template_path;
  std::string transparent_proof;
  std::string fixed_record;
  bool operator==(const SubmitV4Template&) const = default;
};
struct FullNode {
  FullNodeMinerOptions options;
  bool operator==(const FullNode&) const = default;
};

// What the parser hands over: the chosen subcommand's name and, per field identifier, the
// texts given for it in command-line order (a flag: "true" or "false"; a defaulted option: its
// default text when not given). Reading moves the values out.
struct SubcommandMatches {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
};
struct ArgMatches {
  std::optional<std::pair<std::string, SubcommandMatches>> subcommand;
};

enum class CommandLineErrorKind { MissingSubcommand, UnknownSubcommand, MissingArgument };

class CommandLineError final : public FieldError {
 public:
  static CommandLineError missing_subcommand();
  static CommandLineError unknown_subcommand(std::string name);
  static CommandLineError missing_argument(std::string_view identifier);
  CommandLineErrorKind kind() const { return kind_; }

 private:
  CommandLineError(CommandLineErrorKind kind, std::vector<Field> fields);
  CommandLineErrorKind kind_;
};

struct Command {
  using Variant = std::variant<NetworkInfo, MainnetLaunchInfo, Devices, Mine, Pool, SnapshotV4Template, BindV4Nonce,
                               PrepareV4SearchBatch, InspectV4SearchBatch, InspectV4Work, SubmitV4Template, FullNode>;
  Variant value;

  // The subcommand's name ("network-info", ...).
  std::string_view name() const;
  // Reads the parse into the record; the first failure ends the reading.
  static Result<Command, CommandLineError> from_arg_matches_mut(ArgMatches& matches);
};

// The value types of the command line, as the parser checks them.
enum class ValueType { SocketAddress, Path, Text, U32, U64, I32, Size, Flag };
enum class Occurrence { Required, Optional, Defaulted, Repeatable, Flag };

struct OptionSpec {
  std::string_view identifier;  // the field name
  std::string_view long_name;   // "--peer"
  std::string_view value_name;  // "PEERS"; empty for a flag
  ValueType type;
  Occurrence occurrence;
  const std::string& (*default_text)();  // only for Defaulted
  std::string_view help;                 // empty: none
};

struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<OptionSpec> options;
};

// The twelve subcommands, in order.
const std::vector<SubcommandSpec>& subcommand_specs();

// The value checks the parser applies by type; nullopt when the text is not a value of the
// type. (Exposed for the tests of the grammar.)
std::optional<node::SocketAddress> parse_socket_address(std::string_view text);
template <class T>
std::optional<T> parse_decimal(std::string_view text);

// The default-value texts, each rendered once per process.
const std::string& default_batch_size_text();
const std::string& default_workers_per_gpu_text();
const std::string& default_nonce_text();
const std::string& default_stats_seconds_text();
const std::string& default_p2p_bind_text();

}  // namespace vask::miner
