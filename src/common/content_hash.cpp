#include "common/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace romsift {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;

/// The eight bytes at p as one little-endian word, on any host (one load where the host is
/// little-endian).
std::uint64_t word_at(const std::uint8_t* p) noexcept {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, sizeof word);
  } else {
    for (int i = 7; i >= 0; --i) word = word << 8 | p[i];
  }
  return word;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t word) noexcept {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

}  // namespace

void ContentHash::mix_stripes(const std::uint8_t* stripes, std::size_t count) noexcept {
  // The lanes in locals: the bytes may alias any object, so lanes kept in the object would be
  // stored and loaded again for every word.
  std::uint64_t a = lanes_[0];
  std::uint64_t b = lanes_[1];
  std::uint64_t c = lanes_[2];
  std::uint64_t d = lanes_[3];
  for (const std::uint8_t* p = stripes; count > 0; --count, p += kStripe) {
    a = round(a, word_at(p));
    b = round(b, word_at(p + 8));
    c = round(c, word_at(p + 16));
    d = round(d, word_at(p + 24));
  }
  lanes_ = {a, b, c, d};
}

void ContentHash::add(ByteView bytes) noexcept {
  total_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  if (pending_size_ > 0) {
    const std::size_t n = std::min(left, kStripe - pending_size_);
    std::memcpy(pending_.data() + pending_size_, p, n);
    pending_size_ += n;
    p += n;
    left -= n;
    if (pending_size_ < kStripe) return;
    mix_stripes(pending_.data(), 1);
    pending_size_ = 0;
  }
  const std::size_t whole = left / kStripe;
  mix_stripes(p, whole);
  p += whole * kStripe;
  left -= whole * kStripe;
  if (left > 0) std::memcpy(pending_.data(), p, left);
  pending_size_ = left;
}

std::uint64_t ContentHash::value() const noexcept {
  std::uint64_t h = total_ * kPrime3;
  for (const std::uint64_t lane : lanes_) h = (h ^ round(0, lane)) * kPrime1 + kPrime3;
  for (std::size_t i = 0; i < pending_size_; ++i) {
    h = std::rotl(h ^ (pending_[i] * kPrime3), 11) * kPrime1;
  }
  // The final avalanche: every bit of h reaches every bit of the value.
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

}  // namespace romsift
