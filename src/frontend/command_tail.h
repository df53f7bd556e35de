#pragma once

#include <string>
#include <string_view>

#include "run/startup_values.h"

namespace romsift {

/// The command tail as typed: leading spaces skipped, cut before the first CR or 00; every other
/// byte, trailing spaces included, kept. Files are opened under names cut from it; messages show
/// the same cuts of it with a-z upper-cased.
std::string typed_command_tail(std::string_view raw);

/// The two names cut from a typed command tail, each as messages show it and as it is opened.
struct TailSplit {
  NameForms exefile;
  NameForms epromfile;
  /// False when the tail holds one parameter only (error 6); exefile is then its first word.
  bool complete = false;
};

/// Splits the typed tail into the source and the output name. The first word ends at the first
/// space, or, when the tail begins with a double quote whose partner is the tail's last byte or
/// stands before a space, is the text between the two quotes. The rest, trimmed of spaces, is the
/// output name; a rest that begins and ends with a double quote and holds no other loses the two.
TailSplit split_command_tail(std::string_view typed_tail);

}  // namespace romsift
