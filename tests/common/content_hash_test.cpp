#include "common/content_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace romsift {
namespace {

std::uint64_t hash_of(ByteView bytes, std::size_t piece) {
  ContentHash hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    hash.add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
  }
  return hash.value();
}

TEST(ContentHash, TheSameHoweverTheStreamIsCut) {
  std::vector<std::uint8_t> bytes(100003);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::uint64_t whole = hash_of(bytes, bytes.size());
  for (const std::size_t piece : {1u, 7u, 31u, 32u, 33u, 16384u}) {
    EXPECT_EQ(hash_of(bytes, piece), whole) << piece;
  }
}

TEST(ContentHash, EveryChangedByteOrLengthChangesIt) {
  // 00 bytes throughout, so that no neighbour hides a change; the changes of one bit, a whole
  // byte, and of the length (one more 00, one fewer).
  const std::vector<std::uint8_t> zeros(1000, 0);
  std::set<std::uint64_t> seen{hash_of(zeros, 64)};
  for (std::size_t at = 0; at < zeros.size(); at += 37) {
    for (const int value : {0x01, 0x80, 0xFF}) {
      std::vector<std::uint8_t> changed = zeros;
      changed[at] = static_cast<std::uint8_t>(value);
      EXPECT_TRUE(seen.insert(hash_of(changed, 64)).second) << at << " " << value;
    }
  }
  for (const std::size_t length : {999u, 1001u, 0u}) {
    EXPECT_TRUE(seen.insert(hash_of(std::vector<std::uint8_t>(length, 0), 64)).second) << length;
  }
}

}  // namespace
}  // namespace romsift
