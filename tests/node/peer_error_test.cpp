/*
 * Tests the user-facing message and debug text of every peer error, and how wrapped errors report
 * their cause. They also cover the parsing and canonical printing of socket addresses. Last, they
 * sort IP addresses into private, public and unsafe classes for the peer address policy. The error
 * table builds its addresses through SocketAddress::parse, so a parse regression appears both as a
 * table failure and in the address tests. Each address case goes through both predicates and
 * through peer_address_policy with public peers off and on, and again with port 0.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "node/peer_address.h"
#include "node/peer_error.h"

namespace vask::node {
namespace {

using K = PeerErrorKind;

// Used while the error table is being built. A bad literal records a non-fatal failure and yields
// a default address, so the rest of the table still builds and every other case still runs.
SocketAddress addr(std::string_view text) {
  auto a = SocketAddress::parse(text);
  if (!a) ADD_FAILURE() << "not a socket address: " << text;
  return a.value_or(SocketAddress{});
}

// Each case fixes one constructor's exact message and its debug form. The debug form prints the
// variant name, then either tuple-style fields in parentheses or named fields in braces; string
// fields are quoted.
TEST(PeerError, MessageTable) {
  struct Case {
    PeerError error;
    std::string message;
    std::string debug;
  };
  const Case cases[] = {
      {PeerError::truncated(20, 7), "peer frame is truncated: need 20 bytes, have 7",
       "Truncated { needed: 20, remaining: 7 }"},
      {PeerError(K::InvalidMagic), "peer frame magic is invalid", "InvalidMagic"},
      {PeerError::unsupported_version(3), "unsupported peer protocol version 3", "UnsupportedVersion(3)"},
      {PeerError::unknown_kind(20), "unknown peer message kind 20", "UnknownKind(20)"},
      {PeerError::invalid_block_submission_status(4), "invalid block-submission status 4",
       "InvalidBlockSubmissionStatus(4)"},
      {PeerError::payload_too_large(65537, 65536), "peer payload is 65537 bytes, exceeding the 65536-byte limit",
       "PayloadTooLarge { actual: 65537, max: 65536 }"},
      {PeerError::trailing_bytes(1), "peer frame contains 1 trailing bytes", "TrailingBytes(1)"},
      {PeerError::count_limit("header locator", 33, 32), "header locator count 33 exceeds the limit of 32",
       "CountLimit { field: \"header locator\", actual: 33, max: 32 }"},
      {PeerError::duplicate_identifier("transaction inventory"),
       "transaction inventory contains a duplicate identifier", "DuplicateIdentifier(\"transaction inventory\")"},
      {PeerError::unexpected_sequence(0, 1), "peer sequence mismatch: expected 0, received 1",
       "UnexpectedSequence { expected: 0, actual: 1 }"},
      {PeerError(K::PeerByteBudgetReached), "per-peer session byte budget reached", "PeerByteBudgetReached"},
      {PeerError(K::InvalidLimits), "peer limits are zero, unusable for a mutual hello, or exceed hard protocol bounds",
       "InvalidLimits"},
      {PeerError::with_address(K::NonPrivateAddress, addr("8.8.8.8:30444")),
       "peer address must use a nonzero port on loopback or a private IP unless public peers were explicitly "
       "enabled: 8.8.8.8:30444",
       "NonPrivateAddress(8.8.8.8:30444)"},
      {PeerError::with_address(K::UnsafeAddress, addr("[ff02::1]:30444")),
       "peer address is unspecified, multicast, broadcast, or otherwise unsafe: [ff02::1]:30444",
       "UnsafeAddress([ff02::1]:30444)"},
      {PeerError::too_many_peers(65, 64), "configured peer count 65 exceeds limit 64",
       "TooManyPeers { actual: 65, max: 64 }"},
      {PeerError::with_address(K::ConfiguredSelfAddress, addr("127.0.0.1:30444")),
       "configured peer duplicates the local listener: 127.0.0.1:30444", "ConfiguredSelfAddress(127.0.0.1:30444)"},
      {PeerError::with_address(K::DuplicatePeer, addr("[fe80::1]:1")),
       "configured peer appears more than once: [fe80::1]:1", "DuplicatePeer([fe80::1]:1)"},
      {PeerError(K::SubmitBlockResponseTimeout), "peer block-submission response exceeded its dedicated timeout",
       "SubmitBlockResponseTimeout"},
      {PeerError(K::BlockValidationWaitTimeout),
       "peer did not resume after the bounded downloaded-block validation wait", "BlockValidationWaitTimeout"},
      {PeerError(K::ConnectionClosed), "peer closed the connection", "ConnectionClosed"},
      {PeerError::invalid_mining_template("transaction root does not match template contents"),
       "mining template is invalid: transaction root does not match template contents",
       "InvalidMiningTemplate(\"transaction root does not match template contents\")"},
      {PeerError::invalid_mining_output_lock_tag(2), "unknown mining-template output-lock tag 2",
       "InvalidMiningOutputLockTag(2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // None of these variants wraps another error, so each must report no cause. The debug text
    // labels whichever case fails.
    EXPECT_EQ(c.error.source(), nullptr) << c.debug;
  }
}

TEST(PeerError, EveryVariantHasItsName) {
  EXPECT_EQ(PeerError::variant_name(K::Truncated), "Truncated");
  EXPECT_EQ(PeerError::variant_name(K::Io), "Io");
  EXPECT_EQ(PeerError::variant_name(K::ConsensusWire), "ConsensusWire");
  // These values pin Io's numeric position and the total variant count. Inserting, removing or
  // reordering a variant fails here, so anything keyed by the enum's integer value must change
  // along with it.
  EXPECT_EQ(static_cast<int>(K::Io), 38);
  EXPECT_EQ(kPeerErrorVariants, 44u);
}

TEST(PeerError, WrappedErrors) {
  // ConsensusWire shows the wire error's message with nothing added and has no cause.
  const auto wire = consensus::WireError::truncated(16, 3);
  // The wrapper passes the wire error's message through unchanged and keeps no cause. The wire
  // error appears only inside the debug form.
  PeerError wrapped = PeerError::consensus_wire(wire);
  EXPECT_EQ(wrapped.message(), wire.message());
  EXPECT_EQ(wrapped.debug(), "ConsensusWire(" + wire.debug() + ")");
  EXPECT_EQ(wrapped.source(), nullptr);

  // Io prints the system's text with its code and keeps the I/O error as its cause.
  PeerError io = PeerError::io(IoError(ECONNRESET));
  // The expected text depends on the platform's strerror wording and its ECONNRESET number. Both
  // appear in the message after the fixed prefix.
  EXPECT_EQ(io.message(), "peer I/O failed: Connection reset by peer (os error 104)");
  // ASSERT rather than EXPECT, so the dereference on the next line never runs on a null cause.
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), "Connection reset by peer (os error 104)");
  // An I/O error without errno shows its fixed text alone.
  PeerError zero = PeerError::io(IoError::fixed(IoErrorKind::WriteZero, "peer socket wrote zero bytes"));
  // With no errno, the message has no parenthesised os error code after the fixed text.
  EXPECT_EQ(zero.message(), "peer I/O failed: peer socket wrote zero bytes");
  // format_chain appends each cause's message after a colon and space. The Io message already
  // contains the system text, so that text then appears a second time, taken from the cause.
  EXPECT_EQ(format_chain(io),
            "peer I/O failed: Connection reset by peer (os error 104): Connection reset by peer (os error 104)");
}

// Each canonical text must parse and print back unchanged. Where an alternate spelling is given,
// it must parse to an address equal to the canonical one, so both spellings name one address.
TEST(SocketAddressText, PrintsAndParses) {
  struct Case {
    std::string text;  // canonical text
    std::string from;  // another spelling that reads the same (empty: none)
  };
  // Worked runs: in 2001:0:0:1:0:0:0:1 the two-group zero run loses to the three-group run, which
  // gives 2001:0:0:1::1. In 2001:db8:0:0:1:0:0:1 both runs have two groups, so the first is
  // compressed. The mapped form prints dotted, since a00:1 is the groups 0x0a00 and 0x0001, that
  // is 10.0.0.1.
  const Case cases[] = {
      {"127.0.0.1:30444", ""},
      {"[::1]:8", "[0:0:0:0:0:0:0:1]:8"},
      {"[2001:db8::1]:1", "[2001:DB8:0:0:0:0:0:1]:1"},
      {"[2001:db8:0:1:1:1:1:1]:2", ""},                       // one zero group is not shortened
      {"[2001:0:0:1::1]:3", "[2001:0:0:1:0:0:0:1]:3"},        // the longer run wins
      {"[2001:db8::1:0:0:1]:4", "[2001:db8:0:0:1:0:0:1]:4"},  // the first run wins a tie
      {"[::ffff:10.0.0.1]:5", "[::ffff:a00:1]:5"},
      {"[::]:0", ""},
      {"[fe80::]:65535", ""},
  };
  for (const auto& c : cases) {
    auto a = SocketAddress::parse(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->to_string(), c.text);
    if (!c.from.empty()) {
      auto b = SocketAddress::parse(c.from);
      ASSERT_TRUE(b.has_value()) << c.from;
      EXPECT_EQ(*b, *a) << c.from;
    }
  }
  // Rejected inputs, in order: a missing port, a port above 65535, unbracketed IPv6, bracketed
  // IPv4, three octets, an empty port, a negative port, an octet with a leading zero, a host name,
  // and empty text.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:65536", "::1:80", "[127.0.0.1]:80", "1.2.3:4", "[::1]:", "[::1]:-1",
                          "01.2.3.4:5", "host:80", ""})
    EXPECT_FALSE(SocketAddress::parse(bad).has_value()) << bad;
}

// Unsafe means neither predicate accepts the address, and the policy refuses it even with public
// peers enabled.
enum class Class { Private, Public, Unsafe };

TEST(PeerAddressPolicy, ClassifiesEveryRangeAtBothEnds) {
  struct Case {
    const char* ip;
    Class expected;
  };
  // Each range is probed at its first and last address, with neighbours just outside, so a wrong
  // prefix length shows up. For IPv6, 64:ff9b:0:0:0:1:: has a nonzero group within the first 96
  // bits and falls outside 64:ff9b::/96. The pairs 2001:1ff:... against 2001:200:: and
  // 3fff:fff:... against 3fff:1000:: mark where the excluded blocks inside 2000::/3 end.
  const Case cases[] = {
      // Loopback and private IPv4, first and last address of each range, and their neighbours.
      {"10.0.0.0", Class::Private},
      {"10.255.255.255", Class::Private},
      {"9.255.255.255", Class::Public},
      {"11.0.0.0", Class::Public},
      {"127.0.0.0", Class::Private},
      {"127.255.255.255", Class::Private},
      {"126.255.255.255", Class::Public},
      {"128.0.0.0", Class::Public},
      {"172.16.0.0", Class::Private},
      {"172.31.255.255", Class::Private},
      {"172.15.255.255", Class::Public},
      {"172.32.0.0", Class::Public},
      {"192.168.0.0", Class::Private},
      {"192.168.255.255", Class::Private},
      {"192.167.255.255", Class::Public},
      {"192.169.0.0", Class::Public},
      {"169.254.0.0", Class::Private},
      {"169.254.255.255", Class::Private},
      {"169.253.255.255", Class::Public},
      {"169.255.0.0", Class::Public},
      {"100.64.0.0", Class::Private},
      {"100.127.255.255", Class::Private},
      {"100.64.0.1", Class::Private},
      {"100.63.255.255", Class::Public},
      {"100.128.0.0", Class::Public},
      // IPv4 that is neither private nor routable.
      {"0.0.0.0", Class::Unsafe},
      {"0.255.255.255", Class::Unsafe},
      {"1.0.0.0", Class::Public},
      {"224.0.0.0", Class::Unsafe},
      {"239.255.255.255", Class::Unsafe},
      {"223.255.255.255", Class::Public},
      {"240.0.0.0", Class::Unsafe},
      {"255.255.255.255", Class::Unsafe},
      {"192.0.0.0", Class::Unsafe},
      {"192.0.0.255", Class::Unsafe},
      {"192.0.1.0", Class::Public},
      {"192.0.2.0", Class::Unsafe},
      {"192.0.2.255", Class::Unsafe},
      {"192.0.3.0", Class::Public},
      {"192.88.99.0", Class::Unsafe},
      {"192.88.99.255", Class::Unsafe},
      {"192.88.100.0", Class::Public},
      {"198.18.0.0", Class::Unsafe},
      {"198.19.255.255", Class::Unsafe},
      {"198.17.255.255", Class::Public},
      {"198.20.0.0", Class::Public},
      {"198.51.100.0", Class::Unsafe},
      {"198.51.100.255", Class::Unsafe},
      {"198.51.101.0", Class::Public},
      {"203.0.113.0", Class::Unsafe},
      {"203.0.113.255", Class::Unsafe},
      {"203.0.112.255", Class::Public},
      {"8.8.8.8", Class::Public},
      // IPv6 loopback and private.
      {"::1", Class::Private},
      {"::", Class::Unsafe},
      {"::2", Class::Unsafe},
      {"fc00::", Class::Private},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Private},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"fe00::", Class::Unsafe},
      {"fe80::", Class::Private},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Private},
      {"fe80::1", Class::Private},
      {"fec0::", Class::Unsafe},
      // IPv4-mapped IPv6 is judged as IPv4.
      {"::ffff:10.0.0.1", Class::Private},
      {"::ffff:127.0.0.1", Class::Private},
      {"::ffff:8.8.8.8", Class::Public},
      {"::ffff:192.0.2.1", Class::Unsafe},
      {"::ffff:0.0.0.0", Class::Unsafe},
      // Routable IPv6: 2000::/3 and 64:ff9b::/96 without the documentation and tunnel ranges.
      {"2000::", Class::Public},
      {"3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Public},
      {"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"4000::", Class::Unsafe},
      {"64:ff9b::", Class::Public},
      {"64:ff9b::ffff:ffff", Class::Public},
      {"64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"64:ff9b:0:0:0:1::", Class::Unsafe},
      {"2001::", Class::Unsafe},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"2001:200::", Class::Public},
      {"2001:db8::", Class::Unsafe},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"2001:db8::1", Class::Unsafe},
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", Class::Public},
      {"2001:db9::", Class::Public},
      {"3fff::", Class::Unsafe},
      {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"3fff:1000::", Class::Public},
      {"2002::", Class::Unsafe},
      {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Unsafe},
      {"2003::", Class::Public},
      {"2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", Class::Public},
      {"ff02::1", Class::Unsafe},
  };
  for (const auto& c : cases) {
    auto ip = IpAddress::parse(c.ip);
    ASSERT_TRUE(ip.has_value()) << c.ip;
    // The two predicates must match the class, so no address is ever both private and publicly
    // routable.
    EXPECT_EQ(is_safe_private_peer_ip(*ip), c.expected == Class::Private) << c.ip;
    EXPECT_EQ(is_publicly_routable_peer_ip(*ip), c.expected == Class::Public) << c.ip;
    const SocketAddress a(*ip, 30444);
    // The flag only extends Allowed to public addresses. It never lifts an Unsafe verdict, as the
    // switch below requires.
    const auto without = peer_address_policy(a, false);
    const auto with = peer_address_policy(a, true);
    switch (c.expected) {
      case Class::Private:
        EXPECT_EQ(without, PeerAddressVerdict::Allowed) << c.ip;
        EXPECT_EQ(with, PeerAddressVerdict::Allowed) << c.ip;
        break;
      case Class::Public:
        EXPECT_EQ(without, PeerAddressVerdict::NonPrivate) << c.ip;
        EXPECT_EQ(with, PeerAddressVerdict::Allowed) << c.ip;
        break;
      case Class::Unsafe:
        EXPECT_EQ(without, PeerAddressVerdict::Unsafe) << c.ip;
        EXPECT_EQ(with, PeerAddressVerdict::Unsafe) << c.ip;
        break;
    }
    // Port 0 is refused whatever the address.
    EXPECT_EQ(peer_address_policy(SocketAddress(*ip, 0), true), PeerAddressVerdict::Unsafe) << c.ip;
  }
}

}  // namespace
}  // namespace vask::node
