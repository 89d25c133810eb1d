// Catching the failure that a call raises, for tests that compare it.
#pragma once

#include <optional>

#include "io/failure.h"

namespace qp::test {

/// The failure that `action` raises, or nothing when it returns.
template <typename Action>
std::optional<Failure> FailureOf(Action&& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

/// The code of the failure that `action` raises, or nothing when it returns.
template <typename Action>
std::optional<int> FailureCodeOf(Action&& action) {
  const std::optional<Failure> failure = FailureOf(action);
  if (!failure) return std::nullopt;
  return failure->Code;
}

}  // namespace qp::test
