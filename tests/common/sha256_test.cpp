/*
 * Checks one-shot SHA-256 against fixed digests for known inputs, and that a Sha256 fed in pieces
 * gives the same digest.
 */
#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/sha256.h"

namespace vask {
namespace {

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(to_hex(sha256(std::string_view(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes this message leaves no room for the padding and length in one block, so hashing it
  // takes a second block.
  EXPECT_EQ(to_hex(sha256(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalEqualsOneShot) {
  Sha256 h;
  // update returns the hasher, which lets the calls chain.
  h.update(std::string_view("ab")).update(std::string_view("c"));
  EXPECT_EQ(h.finalize(), sha256(std::string_view("abc")));
}

}  // namespace
}  // namespace vask
