/*
 * Checks the device's batch digest, fork_b3::final_activation_digests, against a host BLAKE3
 * derive-key hash and the consensus digest. The batch holds items back to back: `count` values per
 * item, one 32-byte challenge per item, and 32 digest bytes per item out. The tests cover
 * production size, independence of items at a smaller shape, and refusal of a noncanonical value.
 */
#include "replay/digest.h"

#include <gtest/gtest.h>

#include <random>

#include "common/blake3.h"
#include "consensus/v4_digests.h"
#include "device_test_util.h"
#include "replay/errors.h"
#include "replay/field.h"

namespace vask::vask_v4_replay {
namespace {

using testing::ReplayDeviceTest;
using testing::to_device;

// Inherits the teardown that restores the backend settings and the emulated device.
class ReplayDigest : public ReplayDeviceTest {};

// Values per item at production size.
constexpr uint32_t kValues = 524'288;

std::vector<uint32_t> random_canonical(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint32_t> v(count);
  // Reducing modulo kModulus keeps every value canonical.
  for (uint32_t& x : v) x = static_cast<uint32_t>(rng() % kModulus);
  return v;
}

// The BLAKE3 library's derive-key hash over the challenge, the count and the values.
Hash32 library_digest(const uint8_t* challenge, const uint32_t* values, uint64_t count) {
  // The hash input order is the challenge's 32 bytes, the value count as a little-endian u64, then
  // every value as a little-endian u32; the device must hash the same sequence.
  Blake3 h = Blake3::derive_key("LanternHollow/Brightweave/V4/FinalActivation/v1");
  h.update(ByteSpan(challenge, 32));
  h.update_le<uint64_t>(count);
  std::vector<uint8_t> bytes(count * 4);
  for (uint64_t i = 0; i < count; ++i) store_le<uint32_t>(bytes.data() + 4 * i, values[i]);
  h.update(ByteSpan(bytes.data(), bytes.size()));
  return h.finalize();
}

// A batch of three production-size activations (524,288 values, 2,049 chunks each): the device
// digests equal the library's and the consensus digest, item by item.
TEST_F(ReplayDigest, EqualsLibraryAndConsensusAtProductionSize) {
  constexpr uint32_t items = 3;
  std::vector<uint32_t> values = random_canonical(uint64_t{items} * kValues, 5);
  values[0] = kModulus - 1;  // 0x7f000000 is canonical
  std::vector<uint8_t> challenges(items * 32);
  // Each byte is i·151 + 7 truncated to 8 bits, so no two items share a challenge.
  for (size_t i = 0; i < challenges.size(); ++i) challenges[i] = static_cast<uint8_t>(i * 151 + 7);
  DeviceBuffer<uint32_t> device = to_device(values);
  const std::vector<uint8_t> digests = fork_b3::final_activation_digests(device.get(), items, kValues, challenges);
  ASSERT_EQ(digests.size(), items * 32u);
  for (uint32_t item = 0; item < items; ++item) {
    const Hash32 want =
        library_digest(challenges.data() + 32 * item, values.data() + uint64_t{item} * kValues, kValues);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), digests.begin() + 32 * item)) << "item " << item;
    Hash32 challenge{};
    std::copy_n(challenges.begin() + 32 * item, 32, challenge.begin());
    // The consensus function takes little-endian bytes rather than words, so each item is
    // re-encoded here.
    std::vector<uint8_t> bytes(uint64_t{kValues} * 4);
    for (uint64_t i = 0; i < kValues; ++i)
      store_le<uint32_t>(bytes.data() + 4 * i, values[uint64_t{item} * kValues + i]);
    auto consensus = consensus::brightweave_v4_final_activation_digest_from_le_bytes(challenge, bytes);
    ASSERT_TRUE(consensus.ok());
    EXPECT_EQ(consensus.value(), want);
  }
}

// Items are independent, and the smaller shapes (2^k + 1 chunks) hash the same way.
TEST_F(ReplayDigest, ItemsAreIndependentAtTheCiShape) {
  constexpr uint32_t items = 4;
  constexpr uint32_t count = 32 * 128;  // 17 chunks
  std::vector<uint32_t> values = random_canonical(uint64_t{items} * count, 6);
  std::vector<uint8_t> challenges(items * 32, 0x11);
  DeviceBuffer<uint32_t> device = to_device(values);
  const std::vector<uint8_t> before = fork_b3::final_activation_digests(device.get(), items, count, challenges);
  // Flips one value bit of item 3 and one challenge bit of item 2. Only items 0 and 1 keep their
  // digests, which is what `same == item < 2` expects.
  values[3 * count + 100] ^= 1;
  challenges[2 * 32] ^= 1;
  DeviceBuffer<uint32_t> changed = to_device(values);
  const std::vector<uint8_t> after = fork_b3::final_activation_digests(changed.get(), items, count, challenges);
  for (uint32_t item = 0; item < items; ++item) {
    const bool same =
        std::equal(before.begin() + 32 * item, before.begin() + 32 * (item + 1), after.begin() + 32 * item);
    EXPECT_EQ(same, item < 2) << "item " << item;
    const Hash32 want = library_digest(challenges.data() + 32 * item, values.data() + uint64_t{item} * count, count);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), after.begin() + 32 * item));
  }
}

TEST_F(ReplayDigest, RefusesNoncanonicalValues) {
  constexpr uint32_t count = 32 * 128;
  std::vector<uint32_t> values(2 * count, 5);
  values[count + 17] = kModulus;  // 0x7f000001 in the second item
  DeviceBuffer<uint32_t> device = to_device(values);
  // The bad value sits in the second item, so the check must cover the whole batch and not just
  // the first item; it must throw ReplayError with exactly this message.
  const std::vector<uint8_t> challenges(64, 0);
  try {
    fork_b3::final_activation_digests(device.get(), 2, count, challenges);
    FAIL() << "accepted 0x7f000001";
  } catch (const ReplayError& e) {
    EXPECT_STREQ(e.what(), "final activation contains a noncanonical field value");
  }
}

}  // namespace
}  // namespace vask::vask_v4_replay
