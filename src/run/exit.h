// The one way out of the process, and the report of a failure that arose
// while the failure handler was at work.
#pragma once

#include <string>
#include <string_view>

#include "io/base/failure.h"

namespace qp {

/// The first line of the unhandled-failure report: CR LF, the text, the
/// place and the code address, CR LF.
std::string UnhandledFailureText(const Failure& failure);

/// Records why the run failed; the first reason recorded stands. A run with
/// a reason ends with exit status 1 and says it on standard error.
void NoteRunFailure(std::string_view reason);

/// The reason recorded so far; empty while the run has not failed.
const std::string& RunFailureReason();

/// Closes every channel, gives the terminal back, writes "quillpost: " and
/// the reason to standard error when the run failed, and ends the program:
/// exit status 1 after a failure, 0 otherwise.
[[noreturn]] void EndRun();

/// Gives the terminal back, writes the unhandled-failure report to standard
/// output and ends the run as failed.
[[noreturn]] void ReportUnhandledFailure(const Failure& failure);

}  // namespace qp
