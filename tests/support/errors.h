#pragma once

#include <optional>
#include <string>

#include "services/error.h"

namespace romsift::testing {

/// The RuntimeError that action raises; none when it raises none.
template <typename Action>
std::optional<RuntimeError> failure_of(const Action& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error;
  }
  return std::nullopt;
}

/// The number of the RuntimeError that action raises; none when it raises none.
template <typename Action>
std::optional<ErrorNumber> error_of(const Action& action) {
  const std::optional<RuntimeError> failure = failure_of(action);
  if (!failure) return std::nullopt;
  return failure->number();
}

/// The cause of the RuntimeError that action raises; "(none raised)" when it raises none.
template <typename Action>
std::string cause_of(const Action& action) {
  const std::optional<RuntimeError> failure = failure_of(action);
  return failure ? std::string(failure->cause()) : "(none raised)";
}

}  // namespace romsift::testing
