/*
 * Builds the synthetic flashers the tests search: a buffer of filler bytes into which headers,
 * signature pieces and marker runs are laid at 1-based positions. The layout members all write
 * through put, which turns a position into an index and grows the buffer when needed, so a later
 * call overwrites what an earlier one laid in the same place. dos_header describes the length at
 * the moment of its call, so it belongs after the calls that may grow the buffer.
 */
#include "support/flasher_builder.h"

#include <algorithm>
#include <array>

#include "benq/marker.h"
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
  // Seed 0 gives state 1: the xorshift steps below would keep a zero state at zero, and every byte
  // would be 80.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& b : bytes_) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder is 0..126, so neither 00, ASCII text nor FF can occur.
    b = static_cast<std::uint8_t>(0x80 + state % 0x7F);  // 80..FE
  }
}

FlasherBuilder& FlasherBuilder::put(Position position, ByteView bytes) {
  // position must be at least 1; position 1 is index 0.
  const std::size_t from = static_cast<std::size_t>(position - 1);
  // Bytes that growth adds in front of the new ones are 00, not filler: 2 bytes at position 15 of
  // a 10-byte flasher resize it to 16 and leave indexes 10 to 13 at 00.
  if (from + bytes.size() > bytes_.size()) bytes_.resize(from + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(from));
  return *this;
}

FlasherBuilder& FlasherBuilder::put(Position position, std::initializer_list<std::uint8_t> bytes) {
  return put(position, ByteView(bytes.begin(), bytes.size()));
}

FlasherBuilder& FlasherBuilder::dos_header() {
  // Rounded up, so a partly filled last page counts: 300000 bytes are 586 pages with 480 bytes in
  // the last.
  const std::size_t pages = (bytes_.size() + 511) / 512;
  const std::size_t last_page = bytes_.size() % 512;
  const auto word = [](std::size_t value) {
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(value & 0xFF),
                                       static_cast<std::uint8_t>((value >> 8) & 0xFF)};
  };
  // Fields not listed below stay 0, among them the offset of a new-format header at 0x3C.
  std::array<std::uint8_t, 64> header{};
  const std::pair<std::size_t, std::size_t> fields[] = {
      {0x00, 0x5A4D},     // e_magic "MZ"
      {0x02, last_page},  // e_cblp: bytes in the last page, 0 for a whole one
      {0x04, pages},      // e_cp
      {0x06, 0},          // e_crlc: no relocations
      {0x08, 4},          // e_cparhdr: 64 bytes
      {0x0A, 0x0100},     // e_minalloc
      {0x0C, 0xFFFF},     // e_maxalloc
      {0x0E, 0},          // e_ss
      {0x10, 0xFFFE},     // e_sp
      {0x12, 0},          // e_csum
      {0x14, 0},          // e_ip
      {0x16, 0},          // e_cs
      {0x18, 0x40},       // e_lfarlc
      {0x1A, 0},          // e_ovno
  };
  for (const auto& [offset, value] : fields) {
    const auto bytes = word(value);
    std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return put(1, ByteView(header.data(), header.size()));
}

FlasherBuilder& FlasherBuilder::generic_image(Position start, Position size,
                                              std::initializer_list<int> missing) {
  put(start + size - 8, ByteView(kTypicalString));
  // For 262144 bytes j runs over 16, 17 and 18, with headers at start + 196608, start + 131072 and
  // start itself. A power of two as size thus always puts the last header on the first byte.
  for (int j = 16; (Position{1} << j) <= size; ++j) {
    if (std::find(missing.begin(), missing.end(), j) != missing.end()) continue;
    put(start + size - (Position{1} << j), ByteView(kMemoryHeader));
  }
  return *this;
}

FlasherBuilder& FlasherBuilder::typed_piece(int set, Position hit, Position size, bool with_trailer,
                                            Position trailer_offset) {
  // Sets count from 1, the table from 0.
  const SignatureSet& signature = kSignatureTable[static_cast<std::size_t>(set - 1)];
  put(hit, signature.locator);
  // The tail ends on the last of the size bytes, so an offset of 0 puts the trailer marker
  // directly behind it.
  put(hit + size - static_cast<Position>(signature.tail.size()), signature.tail);
  if (with_trailer) put(hit + size + trailer_offset, signature.trailer_marker);
  return *this;
}

Position FlasherBuilder::benq_run(Position position, int chunks, std::initializer_list<int> gaps) {
  return benq_run(position, chunks, std::vector<int>(gaps));
}

Position FlasherBuilder::benq_run(Position position, int chunks, const std::vector<int>& gaps) {
  std::vector<std::uint8_t> chunk(32768);
  Position at = position;
  for (int i = 0; i < chunks; ++i) {
    put(at, kBenqMarker);
    at += static_cast<Position>(kBenqMarker.size());
    // Noise of its own for each chunk, so that no chunk repeats another or part of itself.
    std::uint32_t state = static_cast<std::uint32_t>(i + 1) * 2246822519u + 7;
    for (std::uint8_t& b : chunk) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<std::uint8_t>(0x80 + state % 0x7F);
    }
    put(at, chunk);
    at += 32768;
    // No gap follows the last chunk, so the returned position is the one right behind its bytes.
    if (i + 1 < chunks) {
      const std::size_t index = static_cast<std::size_t>(i);
      at += index < gaps.size() ? gaps[index] : 0;
    }
  }
  return at;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, Position from,
                                Position count) {
  // The range must lie inside bytes; nothing here cuts it to fit.
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(from - 1);
  return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

std::vector<std::uint8_t> zeros(Position count) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(count), 0);
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::uint8_t> generic_flasher() {
  FlasherBuilder flasher(300000);
  // The image covers positions 37857 to 300000, so it ends on the last byte and the buffer does
  // not grow.
  flasher.generic_image(37857, 262144);
  return flasher.take();
}

}  // namespace romsift::testing
