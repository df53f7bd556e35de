#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"

namespace romsift::testing {

/// Lays out a synthetic flasher byte by byte. Positions are 1-based like the program's. The
/// filler is code-like noise from bytes 80..FE, so it never starts any pattern the searches
/// know and never completes a tail or header.
class FlasherBuilder {
 public:
  enum class Filler { Noise, Zeros, Ones };
  explicit FlasherBuilder(std::size_t length, Filler filler = Filler::Noise,
                          std::uint32_t seed = 1);

  /// Writes bytes at 1-based position (the flasher grows when they run past its end).
  FlasherBuilder& put(Position position, ByteView bytes);
  FlasherBuilder& put(Position position, std::string_view text) {
    return put(position, bytes_of(text));
  }
  FlasherBuilder& put(Position position, std::initializer_list<std::uint8_t> bytes);

  /// The 64-byte header of a plain DOS program at byte 1, for the flasher's present length: "MZ",
  /// the bytes in the last 512-byte page and the page count, no relocations, a header of 4
  /// paragraphs, the relocation table at 0x40, no new-format header. None of its bytes starts a
  /// pattern the searches know.
  FlasherBuilder& dos_header();

  /// A generic image of size bytes at start: the typical string at its end and the memory header
  /// at each chain offset size - 2^j (j = 16 ...), except those whose j is listed in missing.
  FlasherBuilder& generic_image(Position start, Position size,
                                std::initializer_list<int> missing = {});

  /// A typed piece of signature set (1 to 4) at hit: its locator at hit and its tail at the end of
  /// the size bytes; with_trailer puts the set's trailer marker trailer_offset bytes behind it.
  FlasherBuilder& typed_piece(int set, Position hit, Position size, bool with_trailer = false,
                              Position trailer_offset = 0);

  /// A BenQ run starting with a marker at position: chunks of 32768 bytes, each behind a marker,
  /// with gaps[i] bytes between chunk i's end and marker i+1 (0 when gaps is shorter). Chunk
  /// bytes are noise of their own, so that every chunk is distinct. Returns the position behind the
  /// last chunk.
  Position benq_run(Position position, int chunks, std::initializer_list<int> gaps = {});
  Position benq_run(Position position, int chunks, const std::vector<int>& gaps);

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// The bytes of positions [from, from + count) of a flasher (1-based).
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, Position from,
                                Position count);

/// count bytes of 00.
std::vector<std::uint8_t> zeros(Position count);

/// The concatenation of byte strings, for outputs made of several slices.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts);

/// The generic flasher of the fault tests: 300000 bytes holding a 256 KiB image at 37857.
std::vector<std::uint8_t> generic_flasher();

}  // namespace romsift::testing
