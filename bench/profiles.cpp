/*
 * Makes benchmark data in three profiles, in memory or as a file, and breaks the patterns the
 * searches look for. Both profile_bytes and write_profile_file draw on a ProfileStream, whose next
 * lets generate fill the buffer and then searches the result for patterns. The stream keeps its
 * random state, the unfinished run and the last bytes of its output between calls, so the bytes
 * depend on the order of calls. An all-zero file skips the stream.
 */
#include "profiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "benq/marker.h"
#include "common/text.h"
#include "generic/locator.h"
#include "typed/signatures.h"

namespace romsift::bench {

namespace {

/// Longer than the longest pattern: an occurrence across a chunk edge starts in these bytes.
constexpr std::size_t kCarry = 64;

// A pattern the searches learn must be listed here too, or it could survive in the data.
std::vector<ByteView> known_patterns() {
  std::vector<ByteView> all;
  for (const SignatureSet& s : kSignatureTable) all.push_back(s.locator);
  all.push_back(kBenqMarker);
  all.push_back(ByteView(kTypicalString));
  return all;
}

/// Bytes that x86 real-mode code is full of: opcodes, ModR/M bytes, small immediates.
constexpr std::array<std::uint8_t, 32> kCodeBytes = {
    0x8B, 0x89, 0xE8, 0x74, 0x75, 0xEB, 0xC3, 0x50, 0x55, 0x5D, 0x83, 0xC7, 0x06, 0x1E, 0x26, 0xB8,
    0xBA, 0xCD, 0x21, 0x3C, 0x46, 0x56, 0x5E, 0x8E, 0xD8, 0xC0, 0x03, 0x2B, 0x33, 0xF6, 0x0A, 0x80};

}  // namespace

const char* profile_name(Profile profile) {
  switch (profile) {
    case Profile::FlasherLike: return "flasher-like";
    case Profile::Random: return "random";
    case Profile::AllZero: return "all-00";
  }
  return "?";
}

// The multiplier is odd, so different seeds give different states, and the added constant keeps
// seed 0 from starting at state 0.
ProfileStream::ProfileStream(Profile profile, std::uint64_t seed)
    : profile_(profile), state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}

std::uint64_t ProfileStream::random() {
  // splitmix64: fast, and good enough for data that only has to look like something.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One draw serves twice: the low three bits choose the kind, the bits from 8 up give the value.
// For r = 0x0A42 the kind is 2 and the index 10, which yields 0x83. The mask 31 relies on the
// table having 32 entries.
std::uint8_t ProfileStream::code_byte() {
  const std::uint64_t r = random();
  switch (r & 7) {
    case 0:
    case 1:
    case 2: return kCodeBytes[(r >> 8) & 31];
    case 3: return static_cast<std::uint8_t>((r >> 8) & 0x0F);  // small immediates
    case 4: return 0x00;
    default: return static_cast<std::uint8_t>(r >> 8);
  }
}

void ProfileStream::generate(std::span<std::uint8_t> out) {
  if (profile_ == Profile::AllZero) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return;
  }
  if (profile_ == Profile::Random) {
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
      const std::uint64_t r = random();
      std::memcpy(out.data() + i, &r, 8);
    }
    // Each leftover byte takes a whole draw, so 12 bytes use 1 + 4 draws. Chunk sizes that are not
    // multiples of 8 therefore change the bytes that follow.
    for (; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(random());
    return;
  }
  // Flasher-like: runs of padding, erased flash, code and message texts, roughly 30% 00,
  // 20% FF, 45% code and 5% text by volume.
  static constexpr char kText[] = "Flash programming utility. Please wait... Drive not found! ";
  std::size_t i = 0;
  while (i < out.size()) {
    if (run_left_ == 0) {
      const std::uint64_t r = random();
      const unsigned pick = static_cast<unsigned>(r % 100);
      // These are shares of the runs, not of the bytes: 20, 7, 58 and 15 in 100. The length ranges
      // turn them into volume.
      if (pick < 20) {
        run_ = Run::Zeros;
        run_left_ = 64 + (r >> 8) % 8192;
      } else if (pick < 27) {
        run_ = Run::Ones;
        run_left_ = 256 + (r >> 8) % 16384;
      } else if (pick < 85) {
        run_ = Run::Code;
        run_left_ = 128 + (r >> 8) % 4096;
      } else {
        run_ = Run::Text;
        run_left_ = 16 + (r >> 8) % 200;
      }
    }
    // A run longer than the room left is cut here and goes on in the next call, through run_ and
    // run_left_.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(run_left_, out.size() - i));
    switch (run_) {
      case Run::Zeros: std::fill_n(out.data() + i, n, std::uint8_t{0x00}); break;
      case Run::Ones: std::fill_n(out.data() + i, n, std::uint8_t{0xFF}); break;
      case Run::Code:
        for (std::size_t k = 0; k < n; ++k) out[i + k] = code_byte();
        break;
      case Run::Text:
        for (std::size_t k = 0; k < n; ++k) {
          // Indexing by what is left of the run lets a text cut by a chunk edge continue where it
          // stopped. The - 1 keeps the terminating 00 out.
          out[i + k] = static_cast<std::uint8_t>(kText[(run_left_ - k) % (sizeof kText - 1)]);
        }
        break;
    }
    i += n;
    run_left_ -= n;
  }
}

void ProfileStream::next(std::span<std::uint8_t> out) {
  generate(out);
  // Break every known pattern in carry + out by changing its last byte, which always lies in
  // out: an occurrence wholly inside the carry was broken with the previous chunk.
  std::vector<std::uint8_t> joined(carry_);
  const std::size_t offset = joined.size();
  joined.insert(joined.end(), out.begin(), out.end());
  static const std::vector<ByteView> patterns = known_patterns();
  // A changed byte can complete another pattern, so the passes repeat until one finds nothing.
  bool changed = true;
  while (changed) {
    changed = false;
    for (const ByteView p : patterns) {
      for (Position at = find_text(joined, p); at != 0; at = find_text(joined, p)) {
        // Positions count from 1, with 0 for not found. With 64 carried bytes, a hit at 61 of a
        // 10-byte pattern changes index 69, which is out[5].
        joined[static_cast<std::size_t>(at - 1) + p.size() - 1] ^= 0x01;
        changed = true;
      }
    }
  }
  std::copy(joined.begin() + static_cast<std::ptrdiff_t>(offset), joined.end(), out.begin());
  // Taken from joined rather than out, so that after a chunk of 10 bytes the carry still holds 54
  // older ones.
  const std::size_t keep = std::min(kCarry, joined.size());
  carry_.assign(joined.end() - static_cast<std::ptrdiff_t>(keep), joined.end());
}

std::vector<std::uint8_t> profile_bytes(Profile profile, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  ProfileStream stream(profile, seed);
  stream.next(bytes);
  return bytes;
}

void write_profile_file(const std::string& path, Profile profile, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (profile == Profile::AllZero) {
    // O_TRUNC has emptied the file, so the bytes ftruncate adds read as 00 without being written.
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot size " + path);
    return;
  }
  ProfileStream stream(profile);
  std::vector<std::uint8_t> chunk(std::size_t{1} << 22);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
    stream.next(std::span<std::uint8_t>(chunk.data(), n));
    for (std::size_t written = 0; written < n;) {
      const ssize_t w = ::write(fd, chunk.data() + written, n - written);
      // A short write just continues the loop; a result of 0 counts as failure, since it would
      // make no progress.
      if (w <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path);
      }
      written += static_cast<std::size_t>(w);
    }
    done += n;
  }
  ::close(fd);
}

}  // namespace romsift::bench
