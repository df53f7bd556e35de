/*
 * Gives tests real files on disk: a scratch directory that lives as long as its object, and
 * helpers that write, read and list files. Positions are 1-based, so each is lowered by one to
 * become a stream offset.
 */
#include "support/real_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace romsift::testing {

namespace fsys = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fsys::path candidate =
        fsys::temp_directory_path() / ("romsift-" + std::to_string(random() % 100000000u));
    // False means that the name is already taken, so another random one is tried; other failures
    // throw.
    if (fsys::create_directory(candidate)) {
      path_ = candidate.generic_string();
      fsys::permissions(candidate, fsys::perms::all);
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made");
}

ScratchDirectory::~ScratchDirectory() {
  // File system errors go here instead of being thrown, since an exception leaving a destructor
  // ends the program.
  std::error_code ignored;
  // Make every entry removable again first: tests take permissions away.
  for (auto it = fsys::recursive_directory_iterator(path_, ignored);
       it != fsys::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows a link and could change a target outside the scratch directory.
    // A folder is opened up before the next increment descends into it.
    if (!it->is_symlink(ignored)) fsys::permissions(it->path(), fsys::perms::all, ignored);
  }
  fsys::remove_all(path_, ignored);
}

std::optional<std::vector<std::uint8_t>> read_file(const std::string& name) {
  std::error_code ignored;
  if (!fsys::is_regular_file(name, ignored)) return std::nullopt;
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_sparse_file(const std::string& name, Position length,
                       const std::vector<std::pair<Position, std::vector<std::uint8_t>>>& runs) {
  {
    // The inner scope closes the stream, so buffered bytes reach the file before it is resized.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    for (const auto& [position, bytes] : runs) {
      out.seekp(static_cast<std::streamoff>(position - 1));
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + name);
  }
  // A run of 2 bytes at position 5 leaves 6 bytes; length 10 then adds four 00 bytes.
  fsys::resize_file(name, static_cast<std::uintmax_t>(length));
}

std::vector<std::uint8_t> read_real_file(const std::string& name, Position from, Position count) {
  std::ifstream in(name, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from - 1));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // Near the end fewer bytes come back: from 9 with count 4 in a 10-byte file gives 2.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::set<std::string> entries(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace romsift::testing
