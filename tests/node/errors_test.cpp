/*
 * Checks the node's error catalogue: each kind's display message, its debug form, and the chain of
 * causes that source() exposes. format_report prints the top message, then each link of that chain
 * numbered under "Caused by". Wrapping constructors such as network and process show the inner
 * message and pass on the inner error's own cause, so the wrapped error adds no link of its own.
 * Every expectation is an exact string, so any change to wording must be repeated here.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "node/node_error.h"
#include "node/proof_worker_errors.h"

namespace vask::node {
namespace {

using proof_worker::ProofWorkerError;
using proof_worker::ProtocolError;
using proof_worker::verifier::VerifierWorkerError;

// Bytes 0 through 31, so the identifier is easy to recognise in both renderings below.
Hash32 counting_id() {
  Hash32 id;
  for (int i = 0; i < 32; ++i) id[i] = static_cast<std::uint8_t>(i);
  return id;
}

// Some messages print an identifier as lowercase hex and others as a decimal byte list in debug
// style. These two constants are counting_id in each form.
constexpr const char* kCountingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kCountingList =
    "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, "
    "30, 31]";

// The report starts with "Error: " and the top message, then a blank line, then each cause
// indented and numbered from 0. The top message is the verifier prefix followed by the inner
// protocol text.
TEST(NodeError, ThreeLinkChainThroughTheTransparentProcessWrapper) {
  auto inner = ProofWorkerError::protocol(ProtocolError::version(9));
  NodeError e = NodeError::proof_verifier_worker(VerifierWorkerError::process(inner));
  EXPECT_EQ(format_report(e),
            "Error: external proof verifier failed: invalid proof-worker response: unsupported protocol version 9\n"
            "\n"
            "Caused by:\n"
            "    0: invalid proof-worker response: unsupported protocol version 9\n"
            "    1: unsupported protocol version 9");
  // The links are the VerifierWorkerError and the ProtocolError; the ProofWorkerError is no link.
  ASSERT_NE(e.source(), nullptr);
  EXPECT_NE(dynamic_cast<const VerifierWorkerError*>(e.source()), nullptr);
  EXPECT_NE(dynamic_cast<const ProtocolError*>(e.source()->source()), nullptr);
  // After two links the next source is null, so the chain ends at the ProtocolError.
  EXPECT_EQ(e.source()->source()->source(), nullptr);
}

TEST(NodeError, MessageTable) {
  consensus::OutPoint outpoint{counting_id(), 7};
  struct Case {
    NodeError error;
    std::string message;
  };
  // The identifier prints as hex in BlockProofPruned and in the input conflict (as hex:index). It
  // prints as a decimal list in DuplicateBlock and inside the OutPoint debug form of the
  // withdrawal reservation. Io quotes its path and backslash-escapes inner quotes.
  // MempoolFeeTooLow takes its numbers as required then actual, and its message prints them in the
  // other order.
  const Case cases[] = {
      {NodeError::launch_required(),
       "mainnet awaits its verified launch beacon: October 3, 2026 at 17:00 UTC (noon US Central)"},
      {NodeError::launch_evidence("network profile was changed after authentication"),
       "mainnet launch evidence is invalid: network profile was changed after authentication"},
      {NodeError(NodeErrorKind::InvalidSystemTime), "system clock is before the Unix epoch"},
      {NodeError::with_identifier(NodeErrorKind::BlockProofPruned, counting_id()),
       std::string("block ") + kCountingHex + " was pruned; this node no longer stores its proof"},
      {NodeError::with_identifier(NodeErrorKind::DuplicateBlock, counting_id()),
       std::string("block is already indexed: ") + kCountingList},
      {NodeError::with_outpoint(NodeErrorKind::MempoolInputConflict, outpoint),
       std::string("transaction input ") + kCountingHex + ":7 conflicts with the first mempool spend"},
      {NodeError::with_outpoint(NodeErrorKind::ExchangeWithdrawalInputReserved, outpoint),
       std::string("transaction input is reserved by the exchange withdrawal journal: OutPoint { txid: ") +
           kCountingList + ", index: 7 }"},
      {NodeError::work_checkpoint_conflict(counting_id(), 12, 10),
       std::string("block ") + kCountingHex +
           " at height 12 is not on the chain pinned by the release checkpoint at height 10"},
      {NodeError::io("open", "/data/a \"b\"", IoError(ENOENT)),
       "open failed for \"/data/a \\\"b\\\"\": No such file or directory (os error 2)"},
      {NodeError::data_dir_locked("/var/lib/vask"),
       "data directory \"/var/lib/vask\" is locked by another running node"},
      {NodeError(NodeErrorKind::InvalidMiningSearchAttempts), "mining search attempts must be between 1 and 1000000"},
      {NodeError(NodeErrorKind::MempoolCloseLimit), "mempool channel closes would exceed 128 or 98304 bytes"},
      {NodeError::with_numbers(NodeErrorKind::MempoolFeeTooLow, {10000000, 5}),
       "transaction burns a fee of 5, below the relay minimum of 10000000"},
      {NodeError::with_numbers(NodeErrorKind::ProductionV4WorkBankMemory, {6442975416}),
       "the ProductionV4 model bank needs 6442975416 bytes of memory to be held resident; free memory or start with "
       "`--work-bank streamed`"},
      {NodeError::exchange(NodeErrorKind::ExchangeDepositIndex, "E42", true, "index torn"),
       "exchange deposit index startup failed (E42): index torn"},
      {NodeError::non_loopback_rpc("10.0.0.1:8332"), "RPC bind address must be loopback, received 10.0.0.1:8332"},
      {NodeError::with_numbers(NodeErrorKind::WalletNotEnoughUtxos, {1}),
       "wallet consolidation requires at least two mature unreserved outputs, found 1"},
  };
  for (const auto& c : cases) {
    // The debug form is streamed as the failure note, so a mismatch names the variant it came
    // from.
    EXPECT_EQ(c.error.message(), c.message) << c.error.debug();
  }
  EXPECT_EQ(NodeError::launch_required().source(), nullptr);
}

TEST(NodeError, DebugForms) {
  EXPECT_EQ(NodeError::launch_required().debug(), "MainnetLaunchRequired");
  EXPECT_EQ(NodeError::launch_evidence("x").debug(), "MainnetLaunchEvidence(\"x\")");
  // with_numbers keeps the first number as the required fee and the second as the actual one, as
  // the labels show.
  EXPECT_EQ(NodeError::with_numbers(NodeErrorKind::MempoolFeeTooLow, {3, 2}).debug(),
            "MempoolFeeTooLow { required: 3, actual: 2 }");
  EXPECT_EQ(NodeError::with_identifier(NodeErrorKind::BlockProofPruned, counting_id()).debug(),
            std::string("BlockProofPruned(") + kCountingList + ")");
  EXPECT_EQ(NodeError::variant_name(NodeErrorKind::Economics), "Economics");
  // Pins the count of error variants. Adding or removing one must update this number and the name
  // table that variant_name reads.
  EXPECT_EQ(kNodeErrorVariants, 101u);
}

TEST(NodeError, WrappersShowTheInnerMessageAndPassOnItsCause) {
  auto economics = consensus::EconomicsError(consensus::EconomicsError::Kind::ZeroInitialSubsidy);
  // monetary_policy makes the EconomicsError the NetworkError's cause, which the NodeError wrapper
  // then passes on.
  auto network_error = consensus::NetworkError::monetary_policy(economics);
  NodeError network = NodeError::network(network_error);
  EXPECT_EQ(network.message(), network_error.message());
  ASSERT_NE(network.source(), nullptr);
  // The cause is the NetworkError's own cause (the EconomicsError), not the NetworkError.
  EXPECT_NE(dynamic_cast<const consensus::EconomicsError*>(network.source()), nullptr);
  EXPECT_EQ(network.source()->message(), economics.message());

  // A NetworkError built without an inner error has no cause, so the wrapper has none either.
  NodeError plain = NodeError::network(consensus::NetworkError(consensus::NetworkError::Kind::ZeroNetworkId));
  EXPECT_EQ(plain.message(), "network identifier must be nonzero");
  EXPECT_EQ(plain.source(), nullptr);

  // Economics shows its message and ends the chain.
  NodeError wrapped_economics = NodeError::economics(economics);
  EXPECT_EQ(wrapped_economics.message(), economics.message());
  EXPECT_EQ(wrapped_economics.source(), nullptr);

  // The position is folded into the JsonError's message, and no cause is attached.
  NodeError json_error = NodeError::json(json::JsonError::at("expected value", 1, 1));
  EXPECT_EQ(json_error.message(), "expected value at line 1 column 1");
  EXPECT_EQ(json_error.source(), nullptr);

  // Unlike the wrappers above, io keeps its IoError as a cause. That cause's message holds the OS
  // text and the errno value.
  NodeError io = NodeError::io("read", "/x", IoError(EACCES));
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), "Permission denied (os error 13)");
}

TEST(ProofWorkerErrors, Messages) {
  auto timeout = ProofWorkerError::timeout(1500);
  EXPECT_EQ(VerifierWorkerError::process(timeout).message(), "proof worker timed out after 1500 ms");
  // The process wrapper passes on the timeout's cause, and a timeout carries none.
  EXPECT_EQ(VerifierWorkerError::process(timeout).source(), nullptr);
  EXPECT_EQ(NodeError::proof_verifier_worker(VerifierWorkerError::process(timeout)).message(),
            "external proof verifier failed: proof worker timed out after 1500 ms");
  // 128-bit time-outs print in full.
  EXPECT_EQ(ProofWorkerError::timeout(static_cast<unsigned __int128>(1) << 100).message(),
            "proof worker timed out after 1267650600228229401496703205376 ms");

  // dispatched_request adds its own prefix and keeps the inner VerifierWorkerError as its cause,
  // unlike process.
  auto dispatched = VerifierWorkerError::dispatched_request(VerifierWorkerError(VerifierWorkerError::Kind::Restarting));
  EXPECT_EQ(dispatched.message(),
            "verifier worker failed while handling a dispatched request: verifier worker is restarting");
  ASSERT_NE(dispatched.source(), nullptr);
  EXPECT_EQ(dispatched.source()->debug(), "Restarting");

  // The optional exit code prints as None when absent and as Some(code) when present.
  EXPECT_EQ(ProofWorkerError::worker_exited(std::nullopt, "killed").message(),
            "proof worker exited unsuccessfully (None): killed");
  EXPECT_EQ(ProofWorkerError::worker_exited(3, "bad").message(), "proof worker exited unsuccessfully (Some(3)): bad");

  // FileRead prints its path plain; the node catalogue's Io quotes it.
  auto file_read = ProofWorkerError::file_read("model bank", "/srv/bank", IoError(ENOENT));
  EXPECT_EQ(file_read.message(), "could not read model bank at /srv/bank: No such file or directory (os error 2)");
  // The debug form nests the IoError as an Os record with its code and message.
  EXPECT_EQ(file_read.debug(),
            "FileRead { component: \"model bank\", path: \"/srv/bank\", source: Os { code: 2, message: \"No such "
            "file or directory\" } }");

  // The cleanup variants expose the cleanup's I/O error, not the earlier failure.
  auto cleanup = ProofWorkerError::process_cleanup_after_failure(timeout, IoError(EPERM));
  // The message still names the earlier timeout in parentheses before the cleanup's OS error.
  EXPECT_EQ(cleanup.message(),
            "proof worker failed (proof worker timed out after 1500 ms); bounded process cleanup also failed: "
            "Operation not permitted (os error 1)");
  ASSERT_NE(cleanup.source(), nullptr);
  EXPECT_NE(dynamic_cast<const IoError*>(cleanup.source()), nullptr);

  EXPECT_EQ(
      proof_worker::verifier::VerifierProtocolError(proof_worker::verifier::VerifierProtocolErrorKind::InvalidStatus)
          .message(),
      "message contains an invalid response status");
  EXPECT_EQ(proof_worker::verifier::VerifierProtocolError::version(3).debug(), "Version(3)");
  // The protocol wrapper puts its own prefix before the inner message, while the inner error's
  // debug form stays Version(3).
  EXPECT_EQ(VerifierWorkerError::protocol(proof_worker::verifier::VerifierProtocolError::version(3)).message(),
            "invalid verifier-worker protocol: unsupported protocol version 3");
}

}  // namespace
}  // namespace vask::node
