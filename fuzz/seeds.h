#pragma once

// The seed corpus: flashers of every kind the program knows, near misses of each, and the
// command tails that reach its error paths, written in the fuzz input format.
#include <string>
#include <utility>
#include <vector>

#include "benq/marker.h"
#include "generic/locator.h"
#include "support/flasher_builder.h"
#include "support/fuzz_case.h"
#include "typed/signatures.h"

namespace romsift::fuzz {

using Seed = std::pair<std::string, std::vector<std::uint8_t>>;

namespace detail {

/// An input for a flasher laid out by build over a filler.
template <typename Build>
std::vector<std::uint8_t> flasher(Filler filler, std::size_t length, std::string_view tail,
                                  Build build) {
  using F = testing::FlasherBuilder::Filler;
  // The builder gets the same kind of filler as the CaseWriter below. With different kinds nearly
  // the whole filler would count as a difference, not just what build laid down.
  const F kind = filler == Filler::Zeros ? F::Zeros : filler == Filler::Ones ? F::Ones : F::Noise;
  constexpr std::uint8_t kSeed = 7;
  testing::FlasherBuilder b(length, kind, std::uint32_t{kSeed} + 1);
  build(b);
  std::vector<std::uint8_t> bytes = b.take();
  // Holds the image to the stated length whatever build did, since some seeds place a piece that
  // reaches past the end.
  bytes.resize(length);
  return CaseWriter(filler, kSeed, length, tail).differences(bytes).bytes();
}

/// Markers for a BenQ run of chunks at 1-based position, gaps[i] bytes after chunk i.
inline void benq_markers(testing::FlasherBuilder& b, Position at, int chunks,
                         const std::vector<int>& gaps = {}) {
  // With at = 50001 and gaps {17, 170} the markers stand at 50001, 82816 and 115784: each step is
  // 30 marker bytes, 32768 chunk bytes and the gap. Chunks beyond the end of gaps follow with no
  // gap. The chunk bytes themselves stay filler.
  for (int i = 0; i < chunks; ++i) {
    b.put(at, kBenqMarker);
    at += 30 + 32768;
    const std::size_t index = static_cast<std::size_t>(i);
    if (index < gaps.size()) at += static_cast<Position>(gaps[index]);
  }
}

}  // namespace detail

inline std::vector<Seed> seed_inputs() {
  using detail::flasher;
  using B = testing::FlasherBuilder;
  constexpr auto N = Filler::Noise;
  constexpr auto Z = Filler::Zeros;
  constexpr auto O = Filler::Ones;
  std::vector<Seed> seeds;
  const auto add = [&seeds](std::string name, std::vector<std::uint8_t> input) {
    seeds.emplace_back(std::move(name), std::move(input));
  };

  // Generic images.
  add("generic-256k",
      flasher(N, 300000, "f.exe out.bin", [](B& b) { b.generic_image(37857, 262144); }));
  add("generic-1m",
      flasher(N, 1200000, "f.exe new.bin", [](B& b) { b.generic_image(100001, 1048576); }));
  add("generic-whole-file",
      flasher(Z, 131072, "f.exe new.bin", [](B& b) { b.generic_image(1, 131072); }));
  add("generic-broken-chain",
      flasher(N, 600000, "f.exe new.bin", [](B& b) { b.generic_image(1, 524288, {17}); }));
  add("generic-2m-ones",
      flasher(O, 2200000, "f.exe new.bin", [](B& b) { b.generic_image(50001, 2097152); }));
  add("typical-string-no-header",
      flasher(N, 200000, "f.exe new.bin", [](B& b) { b.put(150001, ByteView(kTypicalString)); }));
  add("typical-string-straddles",
      flasher(N, 200000, "f.exe new.bin", [](B& b) { b.put(39997, ByteView(kTypicalString)); }));
  add("typical-string-too-early", flasher(Z, 100000, "f.exe new.bin", [](B& b) {
        b.put(60001, ByteView(kTypicalString));
        b.put(1, ByteView(kMemoryHeader));
      }));
  add("first-string-hides-second", flasher(N, 400000, "f.exe new.bin", [](B& b) {
        b.generic_image(100001, 131072);
        b.put(100001 + 131072 - 500, ByteView(kTypicalString));
      }));

  // Typed pieces of every set and size rule.
  for (int set = 1; set <= 4; ++set) {
    const std::string s = std::to_string(set);
    add("piece-" + s + "-64k",
        flasher(N, 200000, "f.exe fw.bin", [set](B& b) { b.typed_piece(set, 20001, 65536); }));
    add("piece-" + s + "-256k-trailer", flasher(N, 400000, "f.exe fw.bin", [set](B& b) {
          b.typed_piece(set, 1, 65536);
          b.typed_piece(set, 1, 262144, true, 100);
          b.typed_piece(set, 1, 524288);
        }));
    add("piece-" + s + "-2m",
        flasher(Z, 2200000, "f.exe fw.bin", [set](B& b) { b.typed_piece(set, 40001, 2097152); }));
  }
  add("pieces-three", flasher(N, 600000, "f.exe fw.bin", [](B& b) {
        b.typed_piece(1, 1, 65536);
        b.typed_piece(2, 200001, 131072, true, 100);
        b.typed_piece(3, 400001, 65536);
      }));
  add("pieces-two-in-one-window", flasher(N, 300000, "f.exe fw.bin", [](B& b) {
        b.typed_piece(1, 101, 65536);
        b.typed_piece(3, 5001, 65536);
      }));
  add("pieces-too-many", flasher(Z, 900000, "f.exe fw9", [](B& b) {
        for (int i = 0; i < 12; ++i) b.typed_piece(1, 1 + i * 70000, 65536);
      }));
  add("pieces-ten-names", flasher(N, 1500000, "f.exe FW0", [](B& b) {
        for (int i = 0; i < 11; ++i) b.typed_piece(4, 1 + i * 120000, 65536);
      }));
  add("piece-ends-at-end",
      flasher(N, 65536 + 40000, "f.exe a", [](B& b) { b.typed_piece(2, 40001, 65536); }));
  add("piece-past-end",
      flasher(N, 100000, "f.exe a", [](B& b) { b.put(60001, kSignatureTable[0].locator); }));

  // BenQ runs.
  add("benq-2",
      flasher(N, 200000, "f.exe fw.bin", [](B& b) { detail::benq_markers(b, 50001, 2); }));
  add("benq-3-gaps", flasher(N, 200000, "f.exe fw.bin", [](B& b) {
        detail::benq_markers(b, 50001, 3, {17, 170});
      }));
  add("benq-gap-171",
      flasher(N, 200000, "f.exe fw.bin", [](B& b) { detail::benq_markers(b, 50001, 3, {171}); }));
  add("benq-32",
      flasher(Z, 1200000, "f.exe fw.bin", [](B& b) { detail::benq_markers(b, 100001, 32); }));
  add("benq-truncated",
      flasher(N, 120000, "f.exe fw.bin", [](B& b) { detail::benq_markers(b, 60001, 2); }));
  add("benq-text-at-end", flasher(N, 100000, "f.exe fw.bin", [](B& b) {
        detail::benq_markers(b, 20001, 1);
        b.put(100000 - 22, "BENQ CD-RW UPGRADE");
      }));
  add("benq-after-piece", flasher(N, 300000, "f.exe fw.bin", [](B& b) {
        b.typed_piece(1, 1, 65536);
        detail::benq_markers(b, 100001, 2);
      }));
  add("benq-near-miss", flasher(N, 200000, "f.exe fw.bin", [](B& b) {
        detail::benq_markers(b, 50001, 1);
        b.put(50001 + 25, {0x01});
      }));

  // Error paths: names, links, directories, a source that is missing.
  const auto generic = [](B& b) { b.generic_image(1, 65536); };
  for (const char* tail :
       {"f.exe", "", "g.exe out.bin", "f.exe link.exe", "f.exe f.exe", "f.exe ro.bin", "f.exe d",
        "f.exe nodir/x.bin", "f.exe a*b", "f.exe a\001b", "f.exe ", "d out.bin", "/thanx",
        "  /THANX", "/thanx x", "f.exe\tout.bin", "   f.exe   out bin  ", "f.exe out.bin\rx",
        "../../../x.exe out"}) {
    add("tail-" + std::to_string(seeds.size()), flasher(N, 80000, tail, generic));
  }
  // Names in double quotes, whole and broken.
  for (const char* tail : {"\"f.exe\" \"o b\"", "\"f.exe\" ", "\"f.exe\"", "\"f.exe o",
                           "\"f.exe\"x o", "f.exe \" o\"", "\"\" o"}) {
    add("tail-" + std::to_string(seeds.size()), flasher(N, 80000, tail, generic));
  }

  // Sizes around the windows, uniform bytes, and sources made only of markers.
  for (std::size_t length :
       std::initializer_list<std::size_t>{0, 1, 19999, 20000, 20007, 20008, 20009, 20037, 20038,
                                          20039, 39999, 40000, 40038, 40039, 65535, 65536}) {
    add("size-" + std::to_string(length) + "-zeros", CaseWriter(Z, 0, length, "f.exe o").bytes());
    add("size-" + std::to_string(length) + "-ones", CaseWriter(O, 0, length, "f.exe o").bytes());
  }
  add("only-typical-strings", CaseWriter(Z, 0, 400000, "f.exe o")
                                  .repeat(0, 8, 255, ByteView(kTypicalString))
                                  .repeat(2040, 8, 255, ByteView(kTypicalString))
                                  .bytes());
  add("only-headers", CaseWriter(Z, 0, 300000, "f.exe o")
                          .repeat(0, 4, 255, ByteView(kMemoryHeader))
                          .repeat(65536 - 8, 65536, 4, ByteView(kTypicalString))
                          .bytes());
  add("only-locators", CaseWriter(O, 0, 300000, "f.exe o")
                           .repeat(0, 20000, 15, kSignatureTable[2].locator)
                           .repeat(65532, 65536, 4, kSignatureTable[2].tail)
                           .bytes());
  add("only-benq-markers",
      CaseWriter(Z, 0, 400000, "f.exe o").repeat(0, 32798, 12, kBenqMarker).bytes());
  // Host calls that fail during runs of each kind: numbered faults and writes cut short.
  const auto with_fault = [](std::vector<std::uint8_t> input, int call, std::uint8_t kind) {
    const std::vector<std::uint8_t> record =
        CaseWriter(Filler::Zeros, 0, 0, "").fault(call, kind).bytes();
    input.insert(input.end(), record.end() - 4, record.end());
    return input;
  };
  const std::vector<std::uint8_t> image =
      flasher(N, 300000, "f.exe out.bin", [](B& b) { b.generic_image(37857, 262144); });
  const std::vector<std::uint8_t> pieces = flasher(N, 600000, "f.exe fw.bin", [](B& b) {
    b.typed_piece(1, 1, 65536);
    b.typed_piece(2, 200001, 131072, true, 100);
  });
  const std::vector<std::uint8_t> benq = flasher(N, 300000, "f.exe fw.bin", [](B& b) {
    b.typed_piece(1, 1, 65536);
    detail::benq_markers(b, 100001, 3, {17});
  });
  // 54 to 61: the copy's last writes, then the flush, close, rename and folder flush of the commit.
  for (int call : {1, 3, 20, 25, 30, 40, 54, 56, 58, 59, 60, 61}) {
    add("fault-generic-" + std::to_string(call),
        with_fault(image, call, static_cast<std::uint8_t>(call % 9)));
  }
  add("fault-generic-cut", with_fault(image, 31, 9 + 10 * 8));
  for (int call : {35, 45, 60, 70, 90, 100}) {
    add("fault-pieces-" + std::to_string(call),
        with_fault(pieces, call, static_cast<std::uint8_t>(call % 9)));
    add("fault-pieces-cut-" + std::to_string(call), with_fault(pieces, call, 9 + 10 * 3));
  }
  for (int call : {40, 48, 50, 52, 55}) {
    add("fault-benq-" + std::to_string(call),
        with_fault(benq, call, static_cast<std::uint8_t>(call % 9)));
    add("fault-benq-cut-" + std::to_string(call), with_fault(benq, call, 9));
  }
  // Source reads that come back short: the pass's spans, the header chain, the copy's blocks.
  const auto with_read_cut = [](std::vector<std::uint8_t> input, int call, std::uint8_t kind) {
    const std::vector<std::uint8_t> record =
        CaseWriter(Filler::Zeros, 0, 0, "").cut_read(call, kind).bytes();
    input.insert(input.end(), record.end() - 4, record.end());
    return input;
  };
  for (int call : {4, 6, 7, 8, 9, 14, 44}) {
    add("short-read-generic-" + std::to_string(call), with_read_cut(image, call, 0));
  }
  for (int call : {8, 9, 10, 17, 33, 51}) {
    add("short-read-pieces-" + std::to_string(call),
        with_read_cut(pieces, call, call == 9 ? 0 : 1));
  }
  // The source changed in place before a write, its stamps as they were: the commit's second
  // read of the spans copied refuses the output.
  const auto with_change = [](std::vector<std::uint8_t> input, int call, std::uint8_t kind) {
    const std::vector<std::uint8_t> record =
        CaseWriter(Filler::Zeros, 0, 0, "").change_source(call, kind).bytes();
    input.insert(input.end(), record.end() - 4, record.end());
    return input;
  };
  for (int call : {16, 24, 46}) {
    add("change-generic-" + std::to_string(call), with_change(image, call, 7));
  }
  for (int call : {19, 39, 53}) {
    add("change-pieces-" + std::to_string(call), with_change(pieces, call, 255));
  }
  for (int call : {14, 36, 46}) {
    add("change-benq-" + std::to_string(call), with_change(benq, call, 0));
  }
  // The source under another identity: a copy with the same bytes is refused as the source.
  add("copy-of-the-source", flasher(N, 80000, "f.exe copy.exe", generic));
  return seeds;
}

}  // namespace romsift::fuzz
