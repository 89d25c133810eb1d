// The one failure handler: error window, log line, and the way to Finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/base/failure.h"
#include "run/run.h"

namespace qp {

/// The cases that the handler tells apart, in the order it tests them.
enum class FailureCase { MissingConfigFile, NoConfigFileNamed, NoArticleFiles, Undefined };

/// Which case a failure code at a line label is.
FailureCase ClassifyFailure(FailureCode code, std::uint16_t line);

/// The log message of an undefined error.
std::string UndefinedErrorMessage(FailureCode code, std::uint16_t line);

/// The failure text of a log message: what stands between its "!!!" marks.
std::string LoggedFailureText(std::string_view message);

/// The line a failed run leaves on standard error, less "quillpost: ": the
/// log's failure text; for a file operation also the name and the host's
/// reason, for the named cases the name they concern; for a configuration
/// name that is empty or all blanks, that it is.
std::string FailureReason(const RunState& state, const Failure& failure);

/// Handles `failure` when the handler is idle: error window, log line,
/// FailureFlag; afterwards the caller continues at Finish. A failure while
/// the handler is busy, its own included, ends the program with the
/// unhandled-failure report.
void HandleFailure(RunState& state, const Failure& failure);

}  // namespace qp
