// The one way out of the process, and the report of a failure that arose
// while the failure handler was at work.
#pragma once

#include <string>

#include "io/failure.h"

namespace qp {

/// The first line of the unhandled-failure report: CR LF, the text, the
/// place and the code address, CR LF.
std::string UnhandledFailureText(const Failure& failure);

/// Closes every channel, gives the terminal back and ends the program with
/// exit status 0.
[[noreturn]] void EndRun();

/// Gives the terminal back, writes the unhandled-failure report to standard
/// output and ends the run.
[[noreturn]] void ReportUnhandledFailure(const Failure& failure);

}  // namespace qp
