#pragma once

// The fuzz input format: a few bytes describe a source of up to 4 MiB compactly (a filler and a
// length, then bytes laid at chosen positions), so that the fuzzer's small inputs still reach
// windows of 20000 bytes and pieces of 64 KiB to 2 MiB.
//
//   byte 0      filler: bits 0-1 are 0 for 00 bytes, 1 for FF bytes, 2 or 3 for code-like noise;
//               bits 2-7 seed the noise
//   bytes 1-3   source length, little-endian (taken modulo kMaxSource + 1 when larger)
//   byte 4      n, the length of the command tail; bytes 5 .. 5+n-1 the tail itself
//   records, until the input ends; each starts with an op byte:
//     bit 0 clear: put     position (3 bytes) length (1) bytes   lays the bytes at position
//     bit 0 set:   repeat  position (3) stride (3) count (1) length (1) bytes
//                  lays the bytes at position, position + stride, ... count times
//     bit 1 set:   the position counts back from the end of the source (0 is the end itself)
//     bit 2 set:   fault   call (2 bytes) kind (1): the call-th host call of the run fails; kind
//                  modulo 10 picks the number from kFaultNumbers, or 9 cuts a write short to
//                  (kind / 10) * 1024 bytes. With bit 3 set too, the call-th host call, if it
//                  is a read, comes back with only kind * 64 bytes instead. With bit 4 set
//                  instead of bit 3, the call-th host call, if it is a write, is preceded by a
//                  change of the source that its stamps do not show (a writer through a shared
//                  mapping): the byte at kind * 64 of every 16384 is inverted. The last fault
//                  record counts.
//   Positions are 0-based; bytes that would fall outside the source are dropped.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/error.h"
#include "support/flasher_builder.h"

namespace romsift::fuzz {

/// The largest source an input can describe: room for a 2 MiB piece with its tail and trailer
/// reads, and for a 64-chunk BenQ run.
inline constexpr std::size_t kMaxSource = std::size_t{4} << 20;

/// A host call of the run made to fail: with a number, or (fits given) a write that comes up short,
/// or (fits given and read_cut) a read that comes back with only fits bytes; or (change given) a
/// write before which the source's bytes change in place, its stamps as they were.
struct Fault {
  int call = 0;
  ErrorNumber number = ErrorNumber::DeviceIOError;
  std::optional<std::size_t> fits;
  bool read_cut = false;
  /// The offset within every 16384 bytes of the source of the byte the change inverts.
  std::optional<std::size_t> change;
};

/// The stride of a change's inverted bytes: one in every block an output is copied in.
inline constexpr std::size_t kChangeStride = 16384;

/// The source as a change leaves it: the byte at offset of every kChangeStride inverted.
inline void apply_change(std::span<std::uint8_t> source, std::size_t offset) {
  for (std::size_t at = offset; at < source.size(); at += kChangeStride) source[at] ^= 0xFF;
}

/// The failure kinds a fault record chooses from.
inline constexpr ErrorNumber kFaultNumbers[] = {
    ErrorNumber::DeviceIOError,  ErrorNumber::PermissionDenied,    ErrorNumber::DiskNotReady,
    ErrorNumber::DiskMediaError, ErrorNumber::PathFileAccessError, ErrorNumber::PathNotFound,
    ErrorNumber::TooManyFiles,   ErrorNumber::FileNotFound,        ErrorNumber::DeviceUnavailable};

/// One run of the program: the source's bytes, the command tail and a host call that fails.
struct Case {
  std::vector<std::uint8_t> source;
  std::string tail;
  std::optional<Fault> fault = std::nullopt;
};

enum class Filler : std::uint8_t { Zeros = 0, Ones = 1, Noise = 2 };

namespace detail {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool has(std::size_t n) const { return size_ - at_ >= n; }
  std::uint32_t take(std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= std::uint32_t{data_[at_ + i]} << (8 * i);
    at_ += n;
    return value;
  }
  const std::uint8_t* bytes(std::size_t n) {
    const std::uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }
  std::size_t left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// The pristine source of a filler, a seed and a length. The noise of one seed is one stream
/// whatever the length, so each seed's stream is made once, as long as any source, and cut.
inline std::vector<std::uint8_t> filled(Filler filler, std::uint8_t seed, std::size_t length) {
  if (filler == Filler::Zeros) return std::vector<std::uint8_t>(length, 0x00);
  if (filler == Filler::Ones) return std::vector<std::uint8_t>(length, 0xFF);
  static std::map<std::uint8_t, std::vector<std::uint8_t>> noise;
  std::vector<std::uint8_t>& stream = noise[seed];
  if (stream.empty()) {
    stream = testing::FlasherBuilder(kMaxSource, testing::FlasherBuilder::Filler::Noise,
                                     std::uint32_t{seed} + 1)
                 .take();
  }
  return {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)};
}

inline void lay(std::vector<std::uint8_t>& source, std::int64_t offset, const std::uint8_t* bytes,
                std::size_t n) {
  const std::int64_t length = static_cast<std::int64_t>(source.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t at = offset + static_cast<std::int64_t>(i);
    if (at >= 0 && at < length) source[static_cast<std::size_t>(at)] = bytes[i];
  }
}

}  // namespace detail

/// The case an input describes; any byte string is a valid input.
inline Case decode(const std::uint8_t* data, std::size_t size) {
  detail::Reader in(data, size);
  Case c;
  if (!in.has(4)) return c;
  const std::uint32_t head = in.take(1);
  const Filler filler = static_cast<Filler>(std::min<std::uint32_t>(head & 3, 2));
  std::size_t length = in.take(3);
  if (length > kMaxSource) length %= kMaxSource + 1;
  c.source = detail::filled(filler, static_cast<std::uint8_t>(head >> 2), length);
  if (!in.has(1)) return c;
  const std::size_t asked = in.take(1);
  const std::size_t n = std::min(asked, in.left());
  c.tail.assign(reinterpret_cast<const char*>(in.bytes(n)), n);
  while (in.has(1)) {
    const std::uint32_t op = in.take(1);
    if ((op & 4) != 0) {
      if (!in.has(3)) break;
      Fault f;
      f.call = static_cast<int>(in.take(2));
      const std::uint32_t kind = in.take(1);
      if ((op & 16) != 0) {
        f.change = std::size_t{kind} * 64;
      } else if ((op & 8) != 0) {
        f.number = ErrorNumber::DeviceIOError;
        f.fits = std::size_t{kind} * 64;
        f.read_cut = true;
      } else if (kind % 10 == 9) {
        f.number = ErrorNumber::DiskFull;
        f.fits = std::size_t{kind / 10} * 1024;
      } else {
        f.number = kFaultNumbers[kind % 10];
      }
      c.fault = f;
      continue;
    }
    const bool repeat = (op & 1) != 0;
    const bool from_end = (op & 2) != 0;
    if (!in.has(repeat ? 8 : 4)) break;
    const std::int64_t position = in.take(3);
    const std::int64_t stride = repeat ? in.take(3) : 0;
    const std::uint32_t count = repeat ? in.take(1) : 1;
    const std::size_t wanted = in.take(1);
    const std::size_t bytes = std::min(wanted, in.left());
    const std::uint8_t* p = in.bytes(bytes);
    const std::int64_t start = from_end ? static_cast<std::int64_t>(length) - position : position;
    for (std::uint32_t i = 0; i < count; ++i) {
      detail::lay(c.source, start + static_cast<std::int64_t>(i) * stride, p, bytes);
    }
  }
  return c;
}

inline Case decode(const std::vector<std::uint8_t>& input) {
  return decode(input.data(), input.size());
}

/// Writes inputs in the format above: the seed corpus and the regression cases are made with it.
class CaseWriter {
 public:
  CaseWriter(Filler filler, std::uint8_t seed, std::size_t length, std::string_view tail)
      : filler_(filler), seed_(seed), length_(length) {
    out_.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(filler) | (seed & 0x3Fu) << 2));
    for (int i = 0; i < 3; ++i) out_.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out_.push_back(static_cast<std::uint8_t>(tail.size()));
    out_.insert(out_.end(), tail.begin(), tail.end());
  }

  /// Lays bytes at 0-based offset; long runs become several records.
  CaseWriter& put(std::size_t offset, ByteView bytes) {
    for (std::size_t done = 0; done < bytes.size(); done += 255) {
      const std::size_t n = std::min<std::size_t>(255, bytes.size() - done);
      out_.push_back(0);
      position(offset + done);
      out_.push_back(static_cast<std::uint8_t>(n));
      out_.insert(out_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                  bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
    }
    return *this;
  }

  /// Lays bytes (at most 255) count times, stride bytes apart, from offset on.
  CaseWriter& repeat(std::size_t offset, std::size_t stride, std::uint8_t count, ByteView bytes) {
    out_.push_back(1);
    position(offset);
    position(stride);
    out_.push_back(count);
    out_.push_back(static_cast<std::uint8_t>(bytes.size()));
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  /// Makes the call-th host call fail with the kind-th failure (see the format above).
  CaseWriter& fault(int call, std::uint8_t kind) {
    out_.push_back(4);
    out_.push_back(static_cast<std::uint8_t>(call));
    out_.push_back(static_cast<std::uint8_t>(call >> 8));
    out_.push_back(kind);
    return *this;
  }

  /// Makes the call-th host call, if it is a read, come back with only kind * 64 bytes.
  CaseWriter& cut_read(int call, std::uint8_t kind) {
    out_.push_back(12);
    out_.push_back(static_cast<std::uint8_t>(call));
    out_.push_back(static_cast<std::uint8_t>(call >> 8));
    out_.push_back(kind);
    return *this;
  }

  /// Makes the call-th host call, if it is a write, come after a change of the source's bytes
  /// at kind * 64 of every 16384, its stamps unchanged.
  CaseWriter& change_source(int call, std::uint8_t kind) {
    out_.push_back(20);
    out_.push_back(static_cast<std::uint8_t>(call));
    out_.push_back(static_cast<std::uint8_t>(call >> 8));
    out_.push_back(kind);
    return *this;
  }

  /// Records every byte in which a built flasher differs from this writer's filler.
  CaseWriter& differences(const std::vector<std::uint8_t>& built) {
    const std::vector<std::uint8_t> pristine = detail::filled(filler_, seed_, length_);
    std::size_t i = 0;
    while (i < built.size() && i < length_) {
      if (built[i] == pristine[i]) {
        ++i;
        continue;
      }
      // A run of differences, closing gaps shorter than a record's own overhead.
      std::size_t end = i + 1;
      for (std::size_t same = 0; end < built.size() && end < length_ && same < 6; ++end) {
        same = built[end] == pristine[end] ? same + 1 : 0;
      }
      while (end > i + 1 && built[end - 1] == pristine[end - 1]) --end;
      put(i, ByteView(built.data() + i, end - i));
      i = end;
    }
    return *this;
  }

  const std::vector<std::uint8_t>& bytes() const { return out_; }

 private:
  void position(std::size_t value) {
    for (int i = 0; i < 3; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  Filler filler_;
  std::uint8_t seed_;
  std::size_t length_;
  std::vector<std::uint8_t> out_;
};

}  // namespace romsift::fuzz
