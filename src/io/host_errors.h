// Host errors as failures: what an errno means depends on what the run was
// doing with the file, so every mapping from one to the other is here.
#pragma once

#include <string_view>

namespace qp {

/// What the run was doing with a file when the host refused it.
enum class HostAction {
  OpenForInput,   ///< opening a file to read
  OpenForOutput,  ///< opening (or emptying) a file to write from its start
  OpenForAppend,  ///< opening a file to write at its end
  Read,           ///< reading an open file, or seeking in it
  Write,          ///< writing an open file, or closing one written
  Delete,         ///< deleting files by name
  OwnFile,        ///< making, removing, renaming or looking at one of the run's own files
  StartFilter,    ///< starting a filter program
};

/// The failure code of host error `error` (an errno) met while doing `action`.
int FailureForHostError(HostAction action, int error);

/// Raises the failure of host error `error` met while doing `action` on the
/// file `name`, which the failure carries with the error for the report.
[[noreturn]] void RaiseHostFailure(HostAction action, std::string_view name, int error);

/// The search status (io/files.h) of a listing that host error `error` kept
/// from being made.
int SearchStatusForHostError(int error);

}  // namespace qp
