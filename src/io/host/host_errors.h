// Host errors as failures: what an errno means depends on what the run was
// doing with the file, so every mapping from one to the other is here.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/base/failure.h"

namespace qp {

/// The outcome of a directory search call (and of a listing, which uses
/// some of its values): Found when an entry was found; every other value
/// ends the list. The numbers are the DOS search's own.
enum class SearchStatus : std::int16_t {
  Found = 0,        ///< the record holds an entry
  NoMatch = 2,      ///< no file matches; empty wildcard
  NoPath = 3,       ///< the directory part does not exist
  NoHandle = 4,     ///< no file descriptor left to list with
  OutOfMemory = 8,  ///< no memory for the listing
  NoMore = 18,      ///< the end of the list
  ReadFault = 30,   ///< the host failed to list the directory
};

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
FailureCode FailureForHostError(HostAction action, int error);

/// Raises the failure of host error `error` met while doing `action` on the
/// file `name`, which the failure carries with the error for the report.
[[noreturn]] void RaiseHostFailure(HostAction action, std::string_view name, int error);

/// The search status of a listing that host error `error` kept
/// from being made.
SearchStatus SearchStatusForHostError(int error);

}  // namespace qp
