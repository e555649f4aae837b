// The miner's command line: the parse table, the three reading errors and the exit statuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "miner/app.h"
#include "miner/command.h"

namespace vask::miner {
namespace {

// Holds one parse outcome: either a command, or the status the parser returned instead. It also
// holds whatever the parser wrote to each stream.
struct Parsed {
  std::optional<Command> command;
  int status = -1;  // when no command
  std::string out;
  std::string err;
};

// Runs the real parser against string streams, so each test can check both the result and exactly
// what went to standard output and standard error.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  auto result = parse_command_line(args, out, err);
  Parsed parsed;
  // The parser returns a variant. A command means the line was accepted; an int is the exit status
  // for help, version or an error, and the command stays empty.
  if (auto* command = std::get_if<Command>(&result)) {
    parsed.command = std::move(*command);
  } else {
    parsed.status = std::get<int>(result);
  }
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// Dereferences the parse result without a check, so it may only be given addresses that are valid.
node::SocketAddress address(std::string_view text) { return *node::SocketAddress::parse(text); }

TEST(CommandLine, DefaultsOfMineAndFullNode) {
  const Parsed mine = parse({"mine"});
  ASSERT_TRUE(mine.command) << mine.err;
  // Only `mine` is given, so every field must come from the defaults. The first check compares
  // against a default-constructed options record, and the others pin the individual default
  // values.
  const auto& thin = std::get<Mine>(mine.command->value).options;
  EXPECT_EQ(thin, ThinMinerOptions{});
  EXPECT_EQ(thin.batch_size, 1u);
  EXPECT_EQ(thin.workers_per_gpu, 0u);
  EXPECT_EQ(thin.stats_seconds, 5u);
  EXPECT_FALSE(thin.miner);

  const Parsed full = parse({"full-node"});
  ASSERT_TRUE(full.command) << full.err;
  const auto& options = std::get<FullNode>(full.command->value).options;
  EXPECT_EQ(options.data_dir, "lanternhollow-miner-mainnet");
  EXPECT_EQ(options.p2p_bind, address("127.0.0.1:30444"));
  EXPECT_EQ(options.batch_size, 1u);
  EXPECT_EQ(options.workers_per_gpu, 0u);
  EXPECT_EQ(options.stats_seconds, 5u);
  EXPECT_TRUE(options.peers.empty());
  EXPECT_TRUE(options.devices.empty());
  EXPECT_FALSE(options.allow_public_peers);

  // The snapshot line gives every required option except `--nonce`, which shows that the nonce
  // defaults to 0.
  const Parsed snapshot = parse({"snapshot-v4-template", "--peer", "10.0.0.1:30444", "--miner", "m", "--fixed-record",
                                 "/r", "--coefficients-output", "/c", "--output", "/o"});
  ASSERT_TRUE(snapshot.command) << snapshot.err;
  EXPECT_EQ(std::get<SnapshotV4Template>(snapshot.command->value).nonce, 0u);

  // With `--gpu` and `--production-v4-wsl-distribution` left out, the pool options hold false for
  // both and the five-second statistics default.
  const Parsed pool = parse({"pool", "--pool", "p", "--miner", "m", "--worker", "w", "--production-v4-bank", "/b",
                             "--production-v4-replay-worker", "/r", "--production-v4-scratch", "/s"});
  ASSERT_TRUE(pool.command) << pool.err;
  const auto& pool_options = std::get<Pool>(pool.command->value).options;
  EXPECT_FALSE(pool_options.gpu);
  EXPECT_FALSE(pool_options.production_v4_wsl_distribution);
  EXPECT_EQ(pool_options.stats_seconds, 5u);
}

TEST(CommandLine, ValuesAndRepeats) {
  // Repeated `--peer` and `--device` values build up in the order given. An IPv6 address is
  // written in brackets, `--device` accepts -1, and `--workers-per-gpu` accepts the largest
  // unsigned 64-bit value.
  const Parsed mine = parse({"mine", "--peer", "10.0.0.2:1", "--device", "-1", "--peer", "[::1]:30444", "--peer",
                             "192.168.1.1:30444", "--device", "3", "--batch-size", "70000", "--workers-per-gpu",
                             "18446744073709551615", "--allow-public-peers", "--miner", "-x\xff"});
  ASSERT_TRUE(mine.command) << mine.err;
  const auto& o = std::get<Mine>(mine.command->value).options;
  EXPECT_EQ(o.peers, (std::vector<node::SocketAddress>{address("10.0.0.2:1"), address("[::1]:30444"),
                                                       address("192.168.1.1:30444")}));
  EXPECT_EQ(o.devices, (std::vector<std::int32_t>{-1, 3}));
  EXPECT_EQ(o.batch_size, 70000u);
  EXPECT_EQ(o.workers_per_gpu, 18446744073709551615u);
  EXPECT_TRUE(o.allow_public_peers);
  EXPECT_EQ(o.miner, std::optional<std::string>("-x\xff"));  // texts keep their bytes

  // A count of 0 and a start nonce at the 64-bit maximum both parse; this command line sets no
  // range check between them.
  const Parsed batch = parse({"prepare-v4-search-batch", "--template", "t", "--start-nonce", "18446744073709551615",
                              "--count", "0", "--fixed-record", "r", "--coefficients-output", "c"});
  ASSERT_TRUE(batch.command) << batch.err;
  EXPECT_EQ(std::get<PrepareV4SearchBatch>(batch.command->value).count, 0u);
  EXPECT_EQ(std::get<PrepareV4SearchBatch>(batch.command->value).start_nonce, 18446744073709551615u);
  // A batch size of 0 still yields a command: the status stays at the -1 marker, not 2.
  EXPECT_EQ(parse({"mine", "--batch-size", "0"}).status, -1);
}

// Every usage error: status 2, nothing on standard output, the parser's text on standard error.
TEST(CommandLine, UsageErrors) {
  // Each line breaks one rule. The cases are a host name instead of an address, a missing port, a
  // value given to a flag, a repeated flag, and a batch size of 2^32, one past the 32-bit range.
  // They continue with sign prefixes, hexadecimal and exponent notation for numbers, and a device
  // above the 32-bit signed maximum. The rest are a repeated single-valued option, an unknown
  // short option, a stray positional, a second snapshot peer, a negative nonce, a missing required
  // `--nonce`, and an option left without its value. Last come an unknown subcommand, and help for
  // an unknown name or for two names.
  const std::vector<std::vector<std::string>> cases = {
      {"mine", "--peer", "localhost:30444"},
      {"mine", "--peer", "10.0.0.1"},
      {"mine", "--allow-public-peers", "true"},
      {"mine", "--allow-public-peers=true"},
      {"mine", "--allow-public-peers", "--allow-public-peers"},
      {"mine", "--batch-size", "4294967296"},
      {"mine", "--batch-size", "-1"},
      {"mine", "--batch-size", "+1"},
      {"mine", "--batch-size", "0x10"},
      {"mine", "--device", "2147483648"},
      {"mine", "--stats-seconds", "-1"},
      {"mine", "--workers-per-gpu", "1e3"},
      {"mine", "--miner", "a", "--miner", "b"},
      {"mine", "-p", "1"},
      {"mine", "extra"},
      {"snapshot-v4-template", "--peer", "10.0.0.1:1", "--peer", "10.0.0.1:2", "--miner", "m", "--fixed-record", "r",
       "--coefficients-output", "c", "--output", "o"},
      {"snapshot-v4-template", "--peer", "10.0.0.1:1", "--miner", "m", "--nonce", "-1", "--fixed-record", "r",
       "--coefficients-output", "c", "--output", "o"},
      {"bind-v4-nonce", "--template", "t", "--fixed-record", "r", "--coefficients-output", "c", "--output", "o"},
      {"devices", "--cuda-library"},
      {"frobnicate"},
      {"--frobnicate"},
      {"help", "frobnicate"},
      {"help", "pool", "mine"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Parsed parsed = parse(args);
    EXPECT_FALSE(parsed.command);
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.out, "");
    // Every error text begins with the same prefix, whichever rule was broken.
    EXPECT_TRUE(parsed.err.starts_with("error: ")) << parsed.err;
  }
}

TEST(CommandLine, HelpAndVersion) {
  // An empty command line prints the top-level help, but on standard error with status 2, because
  // it counts as a usage error. That help also lists the later subcommands.
  const Parsed none = parse({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Lantern Hollow standalone multi-GPU CUDA miner"), std::string::npos);
  EXPECT_NE(none.err.find("inspect-v4-search-batch"), std::string::npos);

  const Parsed version = parse({"-V"});
  // `-V` and `--version` both print one line on standard output with status 0.
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vask-miner 1.0.16\n");
  EXPECT_EQ(parse({"--version"}).out, "vask-miner 1.0.16\n");

  // `help pool` and `pool --help` must give the same kind of result: the pool help on standard
  // output, nothing on standard error, and status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help", "pool"}, std::vector<std::string>{"pool", "--help"}}) {
    const Parsed help = parse(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Mine ProductionV4 shares to a certificate-pinned pool using a payout address"),
              std::string::npos);
    EXPECT_NE(help.out.find("--production-v4-wsl-distribution PRODUCTION_V4_WSL_DISTRIBUTION"), std::string::npos);
  }
  // Plain `help` succeeds and lists the subcommands, starting with the first one.
  const Parsed top = parse({"help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("network-info"), std::string::npos);
}

// The subcommands keep their fixed order, which is also the dispatch order.
TEST(CommandLine, TwelveSubcommandsInOrder) {
  std::vector<std::string_view> names;
  for (const auto& spec : subcommand_specs()) names.push_back(spec.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"network-info", "mainnet-launch-info", "devices", "mine", "pool",
                                                  "snapshot-v4-template", "bind-v4-nonce", "prepare-v4-search-batch",
                                                  "inspect-v4-search-batch", "inspect-v4-work", "submit-v4-template",
                                                  "full-node"}));
  // Each subcommand's help must contain that subcommand's own `about` text from the spec table.
  for (const auto& spec : subcommand_specs()) {
    SCOPED_TRACE(spec.name);
    const Parsed parsed = parse({std::string(spec.name), "--help"});
    EXPECT_EQ(parsed.status, 0);
    EXPECT_NE(parsed.out.find(std::string(spec.about)), std::string::npos);
  }
}

TEST(CommandRecord, ReadingErrors) {
  ArgMatches none;
  // The records are read from matches built by hand, so these messages come from the record reader
  // and not from the parser.
  EXPECT_EQ(Command::from_arg_matches_mut(none).error().message(), "a subcommand is required but one was not provided");

  ArgMatches unknown;
  unknown.subcommand.emplace("frobnicate", SubcommandMatches{});
  EXPECT_EQ(Command::from_arg_matches_mut(unknown).error().message(), "the subcommand 'frobnicate' wasn't recognized");

  // The first field without a value ends the reading, in the record's field order.
  ArgMatches missing;
  SubcommandMatches values;
  values.values["template"] = {"t"};
  // Match keys use the fields' underscore names, not the dashed option names.
  values.values["fixed_record"] = {"r"};
  missing.subcommand.emplace("bind-v4-nonce", std::move(values));
  EXPECT_EQ(Command::from_arg_matches_mut(missing).error().message(),
            "the following required argument was not provided: nonce");

  ArgMatches flags;
  // A `mine` match with no entries fails on `allow_public_peers`. So a flag also needs an entry in
  // the matches and counts as missing when it has none.
  flags.subcommand.emplace("mine", SubcommandMatches{});
  EXPECT_EQ(Command::from_arg_matches_mut(flags).error().message(),
            "the following required argument was not provided: allow_public_peers");
}

TEST(CommandRecord, DefaultTextsRenderedOnce) {
  EXPECT_EQ(default_batch_size_text(), "1");
  EXPECT_EQ(default_workers_per_gpu_text(), "0");
  EXPECT_EQ(default_nonce_text(), "0");
  EXPECT_EQ(default_stats_seconds_text(), "5");
  EXPECT_EQ(default_p2p_bind_text(), "127.0.0.1:30444");
  // The same address on two calls shows that the text is rendered once and kept, not rebuilt on
  // each call.
  EXPECT_EQ(&default_p2p_bind_text(), &default_p2p_bind_text());
}

}  // namespace
}  // namespace vask::miner
