// The straightforward way to make the program's two passes, for comparison: the same windows read
// the same way (one positioned read each), but each pattern searched on its own with memmem (or
// std::search with --std-search). With --read-only the windows are read and not searched: the
// floor under one read request per window. With --one-pass the file is read once in spans of
// 128 KiB and not searched: the floor under the program's one pass. Prints how many windows held
// each pattern.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr long long kSpan = 20000;
constexpr std::size_t kGenericWindow = 20008;
constexpr std::size_t kTypedWindow = 20038;

const Bytes kTypical = {'L', 'I', 'T', 'E', 'O', 'N', 'I', 'T'};
const std::array<Bytes, 5> kTyped = {
    Bytes{0x02, 0x00, 0x5B, 0xD9}, Bytes{0x02, 0x42, 0x98, 0xC6}, Bytes{0x00, 0x00, 0x05, 0xF4},
    Bytes{0x02, 0x41, 0xBC, 0xC6},
    Bytes{'B', 'E', 'N', 'Q', ' ', 'C', 'D', '-', 'R', 'W', ' ', 'U', 'P', 'G', 'R',
          'A', 'D', 'E', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0}};

enum class Search { Memmem, StdSearch, None } search = Search::Memmem;

bool found(const Bytes& window, const Bytes& pattern) {
  if (search == Search::None) return false;
  if (search == Search::StdSearch) {
    return std::search(window.begin(), window.end(), pattern.begin(), pattern.end()) !=
           window.end();
  }
  return memmem(window.data(), window.size(), pattern.data(), pattern.size()) != nullptr;
}

/// One positioned read of the whole window; bytes past the end of the file are 00.
void read_window(int fd, long long offset, Bytes& window) {
  std::size_t done = 0;
  while (done < window.size()) {
    const ssize_t n = ::pread(fd, window.data() + done, window.size() - done,
                              static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::fill(window.begin() + static_cast<std::ptrdiff_t>(done), window.end(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[2]) == "--std-search") search = Search::StdSearch;
  if (argc >= 3 && std::string_view(argv[2]) == "--read-only") search = Search::None;
  const bool one_pass = argc >= 3 && std::string_view(argv[2]) == "--one-pass";
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: romsift_baseline_passes FILE [--std-search | --read-only | --one-pass]\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const long long length = st.st_size;
  if (one_pass) {
    // On a page boundary, as cat's buffer is: a copy into a buffer just behind one is slower.
    Bytes buffer(131072 + 4096);
    const auto skip = (4096 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096) % 4096;
    unsigned char* span = buffer.data() + skip;
    for (long long at = 0; at < length; at += 131072) {
      std::size_t done = 0;
      while (done < 131072) {
        const ssize_t n = ::pread(fd, span + done, 131072 - done,
                                  static_cast<off_t>(at + static_cast<long long>(done)));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
    return 0;
  }
  const long long blocks = length / kSpan;
  const long long rem = length % kSpan;

  long long typical = 0;
  Bytes window(kGenericWindow);
  for (long long i = 0; i < blocks; ++i) {
    read_window(fd, i * kSpan + rem, window);
    if (found(window, kTypical)) ++typical;
  }
  std::array<long long, 5> typed{};
  window.resize(kTypedWindow);
  for (long long i = 0; i < blocks; ++i) {
    read_window(fd, i * kSpan, window);
    for (std::size_t k = 0; k < kTyped.size(); ++k) {
      if (found(window, kTyped[k])) ++typed[k];
    }
  }
  std::printf("%lld %lld %lld %lld %lld %lld\n", typical, typed[0], typed[1], typed[2], typed[3],
              typed[4]);
  ::close(fd);
  return 0;
}
