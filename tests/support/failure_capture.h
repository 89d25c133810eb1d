// Catching the failure that a call raises, for tests that compare it.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "io/base/failure.h"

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

/// The failure that `action` raises; when it returns, the calling test fails
/// and gets a failure of code 0.
template <typename Action>
Failure RaisedFailure(Action&& action) {
  const std::optional<Failure> failure = FailureOf(action);
  if (failure) return *failure;
  ADD_FAILURE() << "no failure raised";
  return Failure{};
}

}  // namespace qp::test
