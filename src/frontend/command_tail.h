#pragma once

#include <string>
#include <string_view>

namespace romsift {

/// The command tail as typed: leading spaces skipped, cut before the first CR or 00; every other
/// byte, trailing spaces included, kept. Files are opened under names cut from it.
std::string typed_command_tail(std::string_view raw);

/// The command tail as the program reads it: the typed tail with a-z upper-cased. Messages show
/// names cut from it.
std::string read_command_tail(std::string_view raw);

}  // namespace romsift
