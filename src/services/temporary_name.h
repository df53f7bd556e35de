#pragma once

#include <cstdint>
#include <string>

namespace romsift {

/// The name of an output's temporary file for the process number process and the random part
/// random: ".romsift-PROCESS-" then random as 16 lower-case hex digits, then ".tmp".
std::string temporary_name(std::uint64_t process, std::uint64_t random);

/// The random part of a temporary name when the system gives no random bits: the clock's
/// nanoseconds mixed with the process number and the attempt's number, so that every input bit
/// reaches every output bit.
std::uint64_t fallback_random(std::uint64_t nanoseconds, std::uint64_t process,
                              std::uint64_t attempt) noexcept;

}  // namespace romsift
