#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace romsift::testing {

/// Writes a file that holds exactly bytes, replacing any file of that name; throws
/// std::runtime_error when it cannot.
void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace romsift::testing
