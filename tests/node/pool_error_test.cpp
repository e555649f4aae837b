// PoolError: the whole vocabulary in order, the payload-bearing messages, and which variants
// expose a cause.
#include <gtest/gtest.h>

#include "common/error_fields.h"
#include "node/pool_error.h"

namespace vask::node {
namespace {

using K = PoolErrorKind;

// Each case fixes the exact message and debug text of one variant and expects no cause, so
// changing any wording or the order of kinds fails here.
TEST(PoolError, VariantsInOrderWithFixedMessages) {
  // The count and the two ordinal checks pin the order of the kinds: inserting a kind before
  // FrameLimit moves it off 24, and one before Io moves Io off 46.
  EXPECT_EQ(kPoolErrorVariants, 51u);
  EXPECT_EQ(PoolError::variant_name(K::ProductionV3Unsupported), "ProductionV3Unsupported");
  EXPECT_EQ(PoolError::variant_name(K::FrameLimit), "FrameLimit");
  EXPECT_EQ(PoolError::variant_name(K::Certificate), "Certificate");
  EXPECT_EQ(static_cast<int>(K::FrameLimit), 24);
  EXPECT_EQ(static_cast<int>(K::Io), 46);

  struct Case {
    PoolError error;
    std::string message;
    std::string debug;
  };
  // Debug text quotes string payloads and escapes them, so the path /a "b" shows as "/a \"b\"" in
  // both forms; socket addresses and the two ledger numbers are printed bare.
  const Case cases[] = {
      {PoolError(K::InvalidWorker), "pool worker name must match [A-Za-z0-9._-]{1,32}", "InvalidWorker"},
      {PoolError(K::CertificatePinMismatch), "pool certificate SHA-256 pin mismatch", "CertificatePinMismatch"},
      {PoolError(K::InvalidLedgerSizeLimit), "pool ledger size limit must be between 1048576 and 1073741824 bytes",
       "InvalidLedgerSizeLimit"},
      {PoolError::replay("x"), "Production V4 share replay failed: x", "ProductionV4Replay(\"x\")"},
      {PoolError::tls("bad"), "pool TLS error: bad", "Tls(\"bad\")"},
      {PoolError::with_text(K::Random, "r"), "operating-system random number generation failed: r", "Random(\"r\")"},
      {PoolError::public_address(*SocketAddress::parse("[::1]:9")),
       "pool address must be a numeric private or loopback address, received [::1]:9", "PublicAddress([::1]:9)"},
      {PoolError::certificate_exists("/a \"b\""), "pool certificate output already exists: \"/a \\\"b\\\"\"",
       "CertificateExists(\"/a \\\"b\\\"\")"},
      {PoolError::ledger_size_limit(5, 4),
       "pool ledger snapshot is 5 bytes, above the pool-ledger-max-bytes limit of 4; raise --pool-ledger-max-bytes",
       "LedgerSizeLimit { bytes: 5, limit: 4 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // None of these variants carries a cause, so source() is null for every row.
    EXPECT_EQ(c.error.source(), nullptr);
  }
}

TEST(PoolError, WrappersAndCauses) {
  const IoError io = IoError::fixed(IoErrorKind::TimedOut, "pool share response timed out");
  // The I/O wrapper prefixes "pool I/O failed: " and keeps the IoError reachable twice: as the
  // generic source and as the typed io_error() used for timeout checks.
  const PoolError wrapped_io = PoolError::io(io);
  EXPECT_EQ(wrapped_io.message(), "pool I/O failed: pool share response timed out");
  ASSERT_NE(wrapped_io.source(), nullptr);
  EXPECT_EQ(wrapped_io.source()->message(), "pool share response timed out");
  ASSERT_NE(wrapped_io.io_error(), nullptr);
  EXPECT_TRUE(wrapped_io.io_error()->is_timeout());

  const PoolError json = PoolError::json(json::JsonError::at("expected value", 1, 2));
  EXPECT_EQ(json.message(), "pool JSON failed: expected value at line 1 column 2");
  ASSERT_NE(json.source(), nullptr);
  EXPECT_EQ(json.io_error(), nullptr);

  // Node shows the node error's own text and passes on its cause.
  const NodeError node = NodeError::json(json::JsonError::custom("inner"));
  const PoolError wrapped_node = PoolError::node(node);
  EXPECT_EQ(wrapped_node.message(), node.message());
  // Both branches are accepted because this test does not fix whether NodeError::json exposes a
  // source; it only requires the wrapper to mirror the node error's cause and its text.
  if (node.source() == nullptr) {
    EXPECT_EQ(wrapped_node.source(), nullptr);
  } else {
    ASSERT_NE(wrapped_node.source(), nullptr);
    EXPECT_EQ(wrapped_node.source()->message(), node.source()->message());
  }
}

}  // namespace
}  // namespace vask::node
