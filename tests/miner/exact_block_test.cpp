// Exact-block submission: the retry loop with an injected submission and clock, the snapshot of
// a node template and the whole submit-v4-template road against the fake node, as processes of
// the test flavour.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "consensus/v4_codec_fixtures.h"
#include "miner/exact_block.h"
#include "miner/publication.h"
#include "miner/template_tools.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "template_world.h"
#include "verify/v4_proof_encoder.h"

namespace vask::miner {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using node::BlockSubmissionResult;
using node::BlockSubmissionStatus;
using node::P2pError;
using node::P2pResult;
using O = ExactBlockOutcome;
using test_support::run_process;
using test_support::TempDir;

// The path of the miner executable that these tests run as a child process for each subcommand.
constexpr const char* kFlavour = VASK_MINER_TEST_FLAVOUR;

// A clock whose monotonic time moves only in sleeps; `on_sleep` runs after each one.
class SteppedClock final : public Clock {
 public:
  // Wall time is fixed after the mining start, so launch checks pass, while monotonic time depends
  // only on the sleeps.
  std::int64_t unix_seconds() const override { return node::testing::kAfterMiningStart; }
  Nanos monotonic() const override { return now; }
  // Each sleep advances `now` exactly and records its length. `on_sleep` lets a test act between
  // slices of a pause, for example to raise the stop flag.
  void sleep(Nanos d) override {
    now += d;
    slept.push_back(d);
    if (on_sleep) on_sleep();
  }
  // Starts at 1,000 s rather than zero. Tests measure elapsed time as `now` minus a fresh clock's
  // `now`.
  Nanos now{1'000'000'000'000};
  std::vector<Nanos> slept;
  std::function<void()> on_sleep;
};

consensus::Block test_block() {
  consensus::Block block = node::testing::sample_block(network(), 64, world_pins());
  // The parent is `kTip`, so an answer whose tip is still `kTip` means the node stayed on the
  // parent. A tip equal to the block's ID means the block became the tip.
  block.challenge.previous_block = kTip;
  return block;
}

const node::SocketAddress kNode = *parse_socket_address("127.0.0.1:30444");

// A submission that plays the answers in order (the last one again when they run out) and
// counts its calls.
struct Scripted {
  std::deque<std::function<P2pResult<BlockSubmissionResult>()>> answers;
  int calls = 0;
  // The returned function captures `this`, so the Scripted object must outlive every call. Each
  // call also checks that it targets `kNode` and that public peers are not allowed, because every
  // caller passes false.
  ExactBlockSubmit submit() {
    return [this](const node::SocketAddress& node, consensus::Block, bool allow, Nanos, const std::atomic<bool>&)
               -> P2pResult<BlockSubmissionResult> {
      EXPECT_EQ(node, kNode);
      EXPECT_FALSE(allow);
      ++calls;
      // The front answer is copied before it can be popped. Once only one answer is left it stays
      // in place, and every later call repeats it.
      auto answer = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return answer();
    };
  }
};

std::function<P2pResult<BlockSubmissionResult>()> answer(BlockSubmissionStatus status, const Hash32& id,
                                                          const Hash32& tip) {
  // Builds a result at height `kTipHeight + 1` that carries the given status, block ID and node
  // tip.
  return [=] { return P2pResult<BlockSubmissionResult>{BlockSubmissionResult{id, status, kTipHeight + 1, tip}}; };
}
std::function<P2pResult<BlockSubmissionResult>()> failure(P2pError error) {
  return [=] { return P2pResult<BlockSubmissionResult>{Err{error}}; };
}

// Each case lists the node's answers in order and expects a given outcome and call count. A tip
// equal to the ID is accepted, whether the status is Accepted or AlreadyKnown. A tip that moved
// elsewhere is Stale even when the status is Accepted. Accepted while the tip is still the parent,
// an answer for another ID, or a protocol error is Incompatible. Busy on the parent and peer
// errors such as idle timeout, a closed connection or a refused connection are retried.
TEST(RetryExactBlock, OutcomeTable) {
  const consensus::Block block = test_block();
  const Hash32 id = block.block_id();
  const Hash32 moved = node::testing::filled(0x3c);
  const std::string incompatible_accepted =
      fmt::format("incompatible Accepted response for exact block {} on parent {}", to_hex(id), to_hex(kTip));
  const P2pError wrong_kind = P2pError::unexpected_message("BlockSubmissionResult", "Inventory");
  const struct Case {
    const char* name;
    std::vector<std::function<P2pResult<BlockSubmissionResult>()>> answers;
    O expected;
    int calls;
  } cases[] = {
      {"accepted", {answer(BlockSubmissionStatus::Accepted, id, id)}, O{O::Accepted{kNode}}, 1},
      {"already known at the block", {answer(BlockSubmissionStatus::AlreadyKnown, id, id)}, O{O::Accepted{kNode}}, 1},
      {"moved tip, busy", {answer(BlockSubmissionStatus::Busy, id, moved)}, O{O::Stale{moved}}, 1},
      {"moved tip, accepted", {answer(BlockSubmissionStatus::Accepted, id, moved)}, O{O::Stale{moved}}, 1},
      {"accepted on the parent",
       {answer(BlockSubmissionStatus::Accepted, id, kTip)},
       O{O::Incompatible{incompatible_accepted, kNode}},
       1},
      {"rejected", {answer(BlockSubmissionStatus::Rejected, id, kTip)}, O{O::Rejected{}}, 1},
      {"another block's answer",
       {answer(BlockSubmissionStatus::Accepted, moved, moved)},
       O{O::Incompatible{fmt::format("block-submission response ID {} does not match {}", to_hex(moved), to_hex(id)),
                         kNode}},
       1},
      {"a protocol error", {failure(wrong_kind)}, O{O::Incompatible{wrong_kind.message(), kNode}}, 1},
      {"busy, then accepted",
       {answer(BlockSubmissionStatus::Busy, id, kTip), answer(BlockSubmissionStatus::Accepted, id, id)},
       O{O::Accepted{kNode}},
       2},
      {"timeouts and a closed connection, then accepted",
       {failure(P2pError::peer(node::PeerError(node::PeerErrorKind::IdleTimeout))),
        failure(P2pError::peer(node::PeerError(node::PeerErrorKind::ConnectionClosed))),
        failure(P2pError::peer(node::PeerError::io(IoError(ECONNREFUSED)))),
        answer(BlockSubmissionStatus::Accepted, id, id)},
       O{O::Accepted{kNode}},
       4},
  };
  // Each case gets a fresh clock and script, so call counts and elapsed time start from zero.
  for (const Case& c : cases) {
    SteppedClock clock;
    Scripted scripted;
    scripted.answers.assign(c.answers.begin(), c.answers.end());
    std::atomic<bool> stop{false};
    // The deadline is the clock's start plus the full retry budget. The cases end long before it,
    // so only their own answers decide the outcome.
    const O outcome = retry_exact_block_with({kNode}, kNode, block, clock.now + kExactBlockRetryBudget, stop, false,
                                             clock, scripted.submit());
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_EQ(scripted.calls, c.calls) << c.name;
    // Every pause but the last ended a pass that decided nothing.
    EXPECT_EQ(clock.now - SteppedClock().now, (c.calls - 1) * kExactBlockPause) << c.name;
  }
}

TEST(RetryExactBlock, BusyUntilTheBudgetWithTheLastPauseShortened) {
  const consensus::Block block = test_block();
  const Hash32 id = block.block_id();
  // The full budget and 5.5 s. The second budget is not a multiple of the pause, so the last pause
  // must be cut short.
  for (const Nanos budget : {Nanos(kExactBlockRetryBudget), Nanos(5500ms)}) {
    SteppedClock clock;
    const Nanos start = clock.now;
    Scripted scripted;
    scripted.answers.push_back(answer(BlockSubmissionStatus::Busy, id, kTip));
    std::atomic<bool> stop{false};
    const O outcome =
        retry_exact_block_with({kNode}, kNode, block, start + budget, stop, false, clock, scripted.submit());
    EXPECT_EQ(outcome, O{O::RetryBudgetExceeded{}});
    // The loop sleeps exactly up to the deadline and no further, even though the last pause is cut
    // short.
    EXPECT_EQ(clock.now - start, budget);
    // One pass at each whole pause: 600 in 1,200 s; at 0, 2 and 4 s in 5.5 s.
    EXPECT_EQ(scripted.calls, (budget + kExactBlockPause - 1ns) / kExactBlockPause);
    // No single sleep is longer than one step, so a pause is slept in slices and the stop flag can
    // end it early.
    EXPECT_LE(*std::max_element(clock.slept.begin(), clock.slept.end()), kExactBlockPauseStep);
  }
  // The last pause of the 5.5 s budget: 1.5 s in steps of 100 ms.
  SteppedClock clock;
  Scripted scripted;
  scripted.answers.push_back(answer(BlockSubmissionStatus::Busy, id, kTip));
  std::atomic<bool> stop{false};
  retry_exact_block_with({kNode}, kNode, block, clock.now + 5500ms, stop, false, clock, scripted.submit());
  // The two whole 2 s pauses take 20 steps each, which gives 55 sleeps in all.
  EXPECT_EQ(clock.slept.size(), 20u + 20u + 15u);
}

TEST(RetryExactBlock, InterruptedBeforeAndDuringAPause) {
  const consensus::Block block = test_block();
  Scripted scripted;
  scripted.answers.push_back(answer(BlockSubmissionStatus::Busy, block.block_id(), kTip));
  {
    SteppedClock clock;
    // The flag is already raised, so the loop returns before making its first submission.
    std::atomic<bool> stop{true};
    EXPECT_EQ(retry_exact_block_with({kNode}, kNode, block, clock.now + 10s, stop, false, clock, scripted.submit()),
              O{O::Interrupted{}});
    EXPECT_EQ(scripted.calls, 0);
  }
  SteppedClock clock;
  std::atomic<bool> stop{false};
  // The flag is raised after the third 100 ms slice of the first pause. The loop returns at the
  // next check without a second call and without sleeping the rest of the pause.
  clock.on_sleep = [&] {
    if (clock.slept.size() == 3) stop = true;
  };
  EXPECT_EQ(retry_exact_block_with({kNode}, kNode, block, clock.now + 10s, stop, false, clock, scripted.submit()),
            O{O::Interrupted{}});
  EXPECT_EQ(scripted.calls, 1);
  EXPECT_EQ(clock.slept.size(), 3u);

  // An interrupt during the node conversation ends it as cancelled, which the loop reports as
  // the interrupt, without a pause.
  SteppedClock talking;
  std::atomic<bool> stop_talking{false};
  int calls = 0;
  EXPECT_EQ(retry_exact_block_with({kNode}, kNode, block, talking.now + 10s, stop_talking, false, talking,
                                   [&](const node::SocketAddress&, consensus::Block, bool, Nanos,
                                       const std::atomic<bool>&) {
                                     ++calls;
                                     stop_talking = true;
                                     return P2pResult<BlockSubmissionResult>{
                                         Err{P2pError::peer(node::PeerError(node::PeerErrorKind::Cancelled))}};
                                   }),
            O{O::Interrupted{}});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(talking.slept.empty());
}

TEST(RetryExactBlock, NodesAreThePrimaryThenTheOthersOnce) {
  const consensus::Block block = test_block();
  const node::SocketAddress other = *parse_socket_address("127.0.0.1:30445");
  std::vector<node::SocketAddress> asked;
  SteppedClock clock;
  std::atomic<bool> stop{false};
  const Hash32 id = block.block_id();
  // The list repeats `other` and contains the primary itself.
  const O outcome = retry_exact_block_with(
      {other, kNode, other}, kNode, block, clock.now + 10s, stop, false, clock,
      [&](const node::SocketAddress& node, consensus::Block, bool, Nanos, const std::atomic<bool>&) {
        asked.push_back(node);
        return P2pResult<BlockSubmissionResult>{BlockSubmissionResult{
            id, asked.size() < 3 ? BlockSubmissionStatus::Rejected : BlockSubmissionStatus::Accepted, 1, kTip}};
      });
  EXPECT_EQ(outcome, O{O::Rejected{}});
  // The primary is asked first, then the list in order with the primary's own entry skipped. The
  // repeated `other` is asked twice. The third answer, Accepted on the parent, still leaves the
  // outcome at Rejected.
  EXPECT_EQ(asked, (std::vector<node::SocketAddress>{kNode, other, other}));
}

// Runs the real node submission once against a port that refuses the connection. The test then
// checks that the loop treated this as transient and went on to a second call.
TEST(RetryExactBlock, RefusedConnectionOfThePeerRoadIsTransient) {
  // A loopback port that was free a moment ago: the connection is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free loopback port. getsockname reads which port
  // was chosen, and closing the socket leaves nothing listening there.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  const node::SocketAddress closed = *parse_socket_address(fmt::format("127.0.0.1:{}", ntohs(address.sin_port)));

  // The config keeps a pointer to its clock, so the clock is static and outlives the submit
  // function built from the config.
  static FakeClock launch_clock(node::testing::kAfterMiningStart);
  MinerConfig config;
  config.pins = world().pins();
  config.clock = &launch_clock;
  // The fixture directory supplies the launch sidecars that the real submission expects.
  config.package_directory = VASK_MINER_FIXTURE_DIR;
  const ExactBlockSubmit road = node_exact_block_submit(config);
  const consensus::Block block = test_block();
  std::string first_error;
  int calls = 0;
  SteppedClock clock;
  std::atomic<bool> stop{false};
  const O outcome = retry_exact_block_with(
      {closed}, closed, block, clock.now + 10s, stop, false, clock,
      [&](const node::SocketAddress& node, consensus::Block b, bool allow, Nanos, const std::atomic<bool>& s) {
        if (++calls == 1) {
          // The stepped clock's monotonic time has nothing to do with real time, so the real
          // submission gets its own deadline of 30 s from now.
          const Nanos real_deadline = system_clock().monotonic() + 30s;
          auto r = road(node, std::move(b), allow, real_deadline, s);
          if (!r.ok()) first_error = r.error().message();
          return r;
        }
        // The second call answers Rejected. Reaching that answer shows the refused connection did
        // not end the loop.
        return P2pResult<BlockSubmissionResult>{BlockSubmissionResult{block.block_id(), BlockSubmissionStatus::Rejected,
                                                                      1, kTip}};
      });
  EXPECT_EQ(outcome, O{O::Rejected{}}) << first_error;
  EXPECT_EQ(calls, 2);
  EXPECT_NE(first_error.find("refused"), std::string::npos) << first_error;
}

// ---- the subcommands as processes of the test flavour ----

struct NodeFiles {
  TempDir dir{"exact-block"};
  std::string record_path = (dir / "record.json").string();
  // Every subprocess test is given the world's fixed record through this file.
  NodeFiles() { write_file(record_path, world().fixed_record_text); }
  std::string path(std::string_view name) const { return (dir / name).string(); }
};

node::MiningTemplate node_template() {
  // A template for the height after the tip, built on `kTip` and paying `kPayout`.
  return node::testing::sample_template(network(), kTip, kTipHeight + 1, kPayout, 1);
}

TEST(SnapshotV4Template, FreezesTheNodeTemplateAndBindKeepsIt) {
  NodeFiles f;
  ScriptedNode scripted;
  // The script sends the template whatever the request is. The recorded requests are then used to
  // check that exactly one request, GetMiningTemplate, was made.
  scripted.answer = [](node::testing::FakeNodeConnection& c, const node::PeerMessage&) {
    c.send(node::PeerMessage{node_template()});
  };
  node::testing::FakeNode node(network(), scripted.script(), world_pins());
  const std::string out = f.path("template.json");
  const std::string coefficients = f.path("template.coefficients");
  const auto ran = run_process(kFlavour, {"snapshot-v4-template", "--peer", node.address().to_string(), "--miner",
                                          to_hex(kPayout), "--nonce", "9", "--fixed-record", f.record_path,
                                          "--coefficients-output", coefficients, "--output", out});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, fmt::format("Frozen ProductionV4 height {} nonce 9 from {}: {} (coefficients: {})\n",
                                 kTipHeight + 1, node.address().to_string(), out, coefficients));
  ASSERT_EQ(scripted.requests.size(), 1u);
  EXPECT_EQ(scripted.requests[0], (node::PeerMessage{node::PeerMessage::GetMiningTemplate{kPayout}}));
  const node::MiningTemplate t = node_template();
  const FrozenProductionV4Template frozen{1, t.challenge, t.coinbase, t.transactions, 9};
  // The template file must match, byte for byte, the canonical JSON of the frozen record: version
  // 1, the node's challenge, coinbase and transactions, and nonce 9.
  const std::string text = canonical_json(frozen, kTemplateLabel).value();
  EXPECT_EQ(read_file(out), Bytes(text.begin(), text.end()));
  // The coefficient file holds the replay coefficients derived from the challenge digest of the
  // frozen template at nonce 9.
  EXPECT_EQ(read_file(coefficients),
            consensus::brightweave_v4_replay_coefficients(world_challenge_digest(frozen, 9)));

  // Rebinding to the same nonce writes the same two files anew.
  const auto bound = run_process(kFlavour, {"bind-v4-nonce", "--template", out, "--nonce", "9", "--fixed-record",
                                            f.record_path, "--coefficients-output", f.path("bound.coefficients"),
                                            "--output", f.path("bound.json")});
  ASSERT_EQ(bound.status, 0) << bound.err;
  EXPECT_EQ(read_file(f.path("bound.json")), read_file(out));
  EXPECT_EQ(read_file(f.path("bound.coefficients")), read_file(coefficients));
}

TEST(SnapshotV4Template, ATemplateOutputTakenMeanwhileLeavesTheCoefficientFile) {
  NodeFiles f;
  const std::string out = f.path("template.json");
  const std::string coefficients = f.path("template.coefficients");
  ScriptedNode scripted;
  // Another writer takes the template's name while the node is asked.
  scripted.answer = [&](node::testing::FakeNodeConnection& c, const node::PeerMessage&) {
    // The template's output name is taken just before the node answers, after the tool has checked
    // its inputs.
    write_file(out, "taken");
    c.send(node::PeerMessage{node_template()});
  };
  node::testing::FakeNode node(network(), scripted.script(), world_pins());
  const auto ran = run_process(kFlavour, {"snapshot-v4-template", "--peer", node.address().to_string(), "--miner",
                                          to_hex(kPayout), "--nonce", "9", "--fixed-record", f.record_path,
                                          "--coefficients-output", coefficients, "--output", out});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with(fmt::format("Error: failed to publish ProductionV4 template {}\n", out))) << ran.err;
  // Publishing does not overwrite the file that is already there, and the other writer's bytes
  // survive.
  EXPECT_EQ(read_file(out), Bytes({'t', 'a', 'k', 'e', 'n'}));
  const node::MiningTemplate t = node_template();
  const FrozenProductionV4Template frozen{1, t.challenge, t.coinbase, t.transactions, 9};
  // The coefficient file was already written before the template publish failed, and it is left in
  // place.
  EXPECT_EQ(read_file(coefficients),
            consensus::brightweave_v4_replay_coefficients(world_challenge_digest(frozen, 9)));
}

TEST(SnapshotV4Template, OneFileForBothOutputsFailsBeforeAnyConnection) {
  NodeFiles f;
  ScriptedNode scripted;
  node::testing::FakeNode node(network(), scripted.script(), world_pins());
  // The second spelling reaches the same file through `.`, so outputs are compared as paths, not
  // as raw text.
  for (const std::string& coefficients : {f.path("t.json"), (f.dir.path() / "." / "t.json").string()}) {
    const auto ran = run_process(kFlavour, {"snapshot-v4-template", "--peer", node.address().to_string(), "--miner",
                                            to_hex(kPayout), "--nonce", "9", "--fixed-record", f.record_path,
                                            "--coefficients-output", coefficients, "--output", f.path("t.json")});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "Error: ProductionV4 template and replay coefficient outputs must be different paths\n");
  }
  // No connection was accepted and no file exists, which shows that the check runs before the node
  // is contacted or anything is written.
  EXPECT_EQ(node.accepted(), 0);
  EXPECT_FALSE(std::filesystem::exists(f.path("t.json")));
}

// The encoded production proof (12,025,320 bytes), made once.
const Bytes& production_proof() {
  // A static initialised once by the lambda, from seeded random records at the production shape.
  // Encoding failure is fatal.
  static const Bytes bytes = [] {
    auto encoded = verify::encode_brightweave_v4_transparent_proof(
        consensus::testing::RandomRecords(11).transparent_proof(consensus::kProductionV4Shape));
    if (!encoded.ok()) fatal(encoded.error().message());
    return std::move(encoded).value();
  }();
  return bytes;
}

// A template file whose target every work meets, and the proof beside it.
struct SubmitFiles : NodeFiles {
  std::string template_path = path("template.json");
  std::string proof_path = path("proof.bin");
  FrozenProductionV4Template frozen;
  explicit SubmitFiles(const Hash32& target) {
    const node::MiningTemplate t = node_template();
    frozen = {1, t.challenge, t.coinbase, t.transactions, 9};
    // Overrides the node's target, so that each test can choose whether the proof's work meets it.
    frozen.challenge.target = target;
    write_file(template_path, canonical_json(frozen, kTemplateLabel).value());
    write_file(proof_path, production_proof());
  }
};

std::vector<std::string> submit_args(const SubmitFiles& f, const node::SocketAddress& peer) {
  return {"submit-v4-template", "--peer",     peer.to_string(), "--template",     f.template_path,
          "--transparent-proof", f.proof_path, "--fixed-record",  f.record_path};
}

Hash32 all_ff() {
  // The largest possible target value, which any work digest meets.
  Hash32 h;
  h.fill(0xff);
  return h;
}

TEST(SubmitV4Template, TheNodeAcceptsTheExactBlock) {
  SubmitFiles f(all_ff());
  ScriptedNode scripted;
  std::optional<consensus::Block> received;
  scripted.answer = [&](node::testing::FakeNodeConnection& c, const node::PeerMessage& message) {
    const auto* submit = std::get_if<node::PeerMessage::SubmitBlock>(&message.value);
    // Only SubmitBlock messages are answered; the script ignores any other message.
    if (submit == nullptr) return;
    received = submit->block;
    const Hash32 id = submit->block.block_id();
    // Accepted with the tip equal to the block's own ID, which the submit path takes as
    // acceptance.
    c.send(node::PeerMessage{BlockSubmissionResult{id, BlockSubmissionStatus::Accepted, kTipHeight + 1, id}});
  };
  node::testing::FakeNode node(network(), scripted.script(), world_pins());
  const auto ran = run_process(kFlavour, submit_args(f, node.address()));
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(ran.out, fmt::format("PRODUCTION V4 BLOCK ACCEPTED | height {} | {} | node {}\n", kTipHeight + 1,
                                 to_hex(received->block_id()), node.address().to_string()));
  // The block is the template's, with the proof's bytes as they were read and the digests they give.
  EXPECT_EQ(received->version, 1u);
  EXPECT_EQ(received->challenge, f.frozen.challenge);
  EXPECT_EQ(received->coinbase, f.frozen.coinbase);
  EXPECT_EQ(received->transactions, f.frozen.transactions);
  const auto& proof = std::get<consensus::BlockProofV4>(received->proof.value);
  const Hash32 challenge = world_challenge_digest(f.frozen, 9);
  EXPECT_EQ(proof.nonce, 9u);
  EXPECT_EQ(proof.challenge_digest, challenge);
  EXPECT_EQ(proof.model_manifest_digest, world().fixed_record.manifest_digest);
  EXPECT_EQ(proof.proof_system_digest, consensus::brightweave_v4_proof_system_digest(world_pins()));
  EXPECT_EQ(proof.work_digest, consensus::brightweave_v4_work_digest(world().fixed_record.manifest_digest, challenge,
                                                                      proof.final_activation_digest, world_pins()));
  // The proof bytes in the block are exactly the file's bytes; they are not re-encoded.
  EXPECT_EQ(proof.transparent_proof, production_proof());
}

TEST(SubmitV4Template, StaleAndRefusedInputsBeforeAnyConnection) {
  ScriptedNode stale;
  const Hash32 moved = node::testing::filled(0x3c);
  stale.answer = [&](node::testing::FakeNodeConnection& c, const node::PeerMessage& message) {
    const auto* submit = std::get_if<node::PeerMessage::SubmitBlock>(&message.value);
    if (submit != nullptr) {
      // Rejected with a tip that moved away from the parent. The submit path reports this as a
      // stale template, not as a rejection.
      c.send(node::PeerMessage{
          BlockSubmissionResult{submit->block.block_id(), BlockSubmissionStatus::Rejected, kTipHeight + 1, moved}});
    }
  };
  node::testing::FakeNode node(network(), stale.script(), world_pins());
  {
    SubmitFiles f(all_ff());
    const auto ran = run_process(kFlavour, submit_args(f, node.address()));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, fmt::format("Error: frozen ProductionV4 template is stale; node tip is {}\n", to_hex(moved)));
    // That stale run made the one connection the node ever accepts.
    EXPECT_EQ(node.accepted(), 1);
  }
  // A proof one byte over the limit, and a proof whose work misses a zero target.
  SubmitFiles big(all_ff());
  // A proof one byte larger than the file limit.
  Bytes over(kTransparentProofFileLimit + 1, 0);
  write_file(big.proof_path, over);
  auto ran = run_process(kFlavour, submit_args(big, node.address()));
  EXPECT_EQ(ran.status, 1);
  // The expected error text comes from the same bounded reader with the same label, so the two
  // reports match exactly.
  auto limit = read_bounded_file(big.proof_path, kTransparentProofFileLimit, "ProductionV4 transparent proof");
  ASSERT_FALSE(limit.ok());
  EXPECT_EQ(ran.err, format_report(limit.error()) + "\n");
  // The zero target is only met by a work digest of zero, so the proof is refused before the node
  // is asked.
  SubmitFiles misses(Hash32{});
  ran = run_process(kFlavour, submit_args(misses, node.address()));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Error: ProductionV4 proof does not meet the frozen template target\n");
  // Still one connection: neither the oversized proof nor the missed target reached the node.
  EXPECT_EQ(node.accepted(), 1);
}

}  // namespace
}  // namespace vask::miner
