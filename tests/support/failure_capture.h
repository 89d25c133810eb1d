// Catching the failure that a call raises, for tests that compare it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "io/base/failure.h"

namespace qp {

/// Shows a code in a test's message as the run prints it, with its text.
inline void PrintTo(FailureCode code, std::ostream* out) {
  *out << FailureNumber(code) << " (" << FailureText(code) << ")";
}

}  // namespace qp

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
std::optional<FailureCode> FailureCodeOf(Action&& action) {
  const std::optional<Failure> failure = FailureOf(action);
  if (!failure) return std::nullopt;
  return failure->Code;
}

/// The number of the failure that `action` raises, as the run prints it, or
/// nothing when it returns.
template <typename Action>
std::optional<int> FailureNumberOf(Action&& action) {
  const std::optional<FailureCode> code = FailureCodeOf(action);
  if (!code) return std::nullopt;
  return FailureNumber(*code);
}

/// The failure that `action` raises; when it returns, the calling test fails
/// and gets a failure without a code.
template <typename Action>
Failure RaisedFailure(Action&& action) {
  const std::optional<Failure> failure = FailureOf(action);
  if (failure) return *failure;
  ADD_FAILURE() << "no failure raised";
  return Failure{};
}

}  // namespace qp::test
