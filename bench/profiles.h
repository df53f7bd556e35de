#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace romsift::bench {

/// The kinds of source the benchmarks run on. None holds a pattern the searches know.
enum class Profile {
  /// Long runs of 00 and FF between code-like bytes and short texts, as in a real flasher.
  FlasherLike,
  /// Uniformly random bytes.
  Random,
  /// Nothing but 00 bytes.
  AllZero,
};

const char* profile_name(Profile profile);

/// Makes the bytes of one profile chunk by chunk, deterministically. Every pattern the searches
/// know (the locators, the BenQ marker, the typical string) is broken where it would occur, also
/// across chunk edges, so that a run over the data finds no firmware and reads every window.
class ProfileStream {
 public:
  explicit ProfileStream(Profile profile, std::uint64_t seed = 1);
  /// Fills out with the next bytes of the stream.
  void next(std::span<std::uint8_t> out);

 private:
  void generate(std::span<std::uint8_t> out);
  std::uint64_t random();
  std::uint8_t code_byte();

  Profile profile_;
  std::uint64_t state_;
  enum class Run { Zeros, Ones, Code, Text } run_ = Run::Code;
  std::uint64_t run_left_ = 0;
  std::vector<std::uint8_t> carry_;  // the last bytes of the previous chunk
};

/// size bytes of a profile, in memory.
std::vector<std::uint8_t> profile_bytes(Profile profile, std::size_t size, std::uint64_t seed = 1);

/// Writes a file of size bytes of a profile; all-00 files are made sparse.
void write_profile_file(const std::string& path, Profile profile, std::uint64_t size);

}  // namespace romsift::bench
