#include "support/flasher_builder.h"

#include <algorithm>
#include <cstring>

#include "generic/locator.h"
#include "typed/signatures.h"

namespace romsift::testing {

FlasherBuilder::FlasherBuilder(std::size_t length, Filler filler, std::uint32_t seed)
    : bytes_(length) {
  if (filler == Filler::Zeros) return;
  if (filler == Filler::Ones) {
    std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0xFF});
    return;
  }
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& b : bytes_) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(0x80 + state % 0x7F);  // 80..FE
  }
}

FlasherBuilder& FlasherBuilder::put(Position position, ByteView bytes) {
  const std::size_t from = static_cast<std::size_t>(position - 1);
  if (from + bytes.size() > bytes_.size()) bytes_.resize(from + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(from));
  return *this;
}

FlasherBuilder& FlasherBuilder::put(Position position, std::initializer_list<std::uint8_t> bytes) {
  return put(position, ByteView(bytes.begin(), bytes.size()));
}

FlasherBuilder& FlasherBuilder::generic_image(Position start, Position size,
                                              std::initializer_list<int> missing) {
  put(start + size - 8, ByteView(kTypicalString));
  for (int j = 16; (Position{1} << j) <= size; ++j) {
    if (std::find(missing.begin(), missing.end(), j) != missing.end()) continue;
    put(start + size - (Position{1} << j), ByteView(kMemoryHeader));
  }
  return *this;
}

FlasherBuilder& FlasherBuilder::typed_piece(int set, Position hit, Position size, bool with_trailer,
                                            Position trailer_offset) {
  const SignatureSet& signature = kSignatureTable[static_cast<std::size_t>(set - 1)];
  put(hit, signature.locator);
  put(hit + size - static_cast<Position>(signature.tail.size()), signature.tail);
  if (with_trailer) put(hit + size + trailer_offset, signature.trailer_marker);
  return *this;
}

Position FlasherBuilder::benq_run(Position position, int chunks, std::initializer_list<int> gaps) {
  std::vector<std::uint8_t> chunk(32768);
  Position at = position;
  for (int i = 0; i < chunks; ++i) {
    put(at, kBenqMarker);
    at += static_cast<Position>(kBenqMarker.size());
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      chunk[k] = static_cast<std::uint8_t>(0x80 + (k + static_cast<std::size_t>(i) * 7) % 0x7F);
    }
    put(at, chunk);
    at += 32768;
    if (i + 1 < chunks) {
      const std::size_t index = static_cast<std::size_t>(i);
      at += index < gaps.size() ? *(gaps.begin() + index) : 0;
    }
  }
  return at;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, Position from, Position count) {
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(from - 1);
  return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace romsift::testing
