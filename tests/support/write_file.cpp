/*
 * Writes a byte vector to a real file in binary mode and throws on failure.
 */
#include "support/write_file.h"

#include <fstream>
#include <stdexcept>

namespace romsift::testing {

void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, so a failed final flush counts too.
    if (out) return;
  }
  throw std::runtime_error("cannot write " + name);
}

}  // namespace romsift::testing
