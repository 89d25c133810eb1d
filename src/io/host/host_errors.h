// Host errors as failures: what an errno means depends on what the run was
// doing with the file, so every mapping from one to the other is here.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/base/failure.h"

namespace qp {

/// The outcome of a directory search call (and of a listing, which uses
/// some of its values): 0 when an entry was found; every other value ends the list.
using SearchStatus = std::int16_t;

inline constexpr SearchStatus SearchFound = 0;        ///< the record holds an entry
inline constexpr SearchStatus SearchNoMatch = 2;      ///< no file matches; empty wildcard
inline constexpr SearchStatus SearchNoPath = 3;       ///< the directory part does not exist
inline constexpr SearchStatus SearchNoHandle = 4;     ///< no file descriptor left to list with
inline constexpr SearchStatus SearchOutOfMemory = 8;  ///< no memory for the listing
inline constexpr SearchStatus SearchNoMore = 18;      ///< the end of the list
inline constexpr SearchStatus SearchReadFault = 30;   ///< the host failed to list the directory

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
int SearchStatusForHostError(int error);

}  // namespace qp
