#pragma once

#include <optional>

#include "services/error.h"

namespace romsift::testing {

/// The number of the RuntimeError that action raises; none when it raises none.
template <typename Action>
std::optional<ErrorNumber> error_of(const Action& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.number();
  }
  return std::nullopt;
}

}  // namespace romsift::testing
