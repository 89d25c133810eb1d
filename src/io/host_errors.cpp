#include "io/host_errors.h"

#include <cerrno>

#include "io/failure.h"
#include "io/files.h"

namespace qp {
namespace {

int OpenFailure(int error, HostAction action) {
  const bool input = action == HostAction::OpenForInput;
  switch (error) {
    case ENOENT:
      return input ? FailureCode::FileNotFound : FailureCode::PathNotFound;
    case ENOTDIR:
      return FailureCode::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return FailureCode::PathFileAccessError;
    case EROFS:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return FailureCode::PermissionDenied;
    case ELOOP:
    case EEXIST:
      // To write: a link that may not be followed, or a file made in our place.
      return input ? FailureCode::FileNotFound : FailureCode::PermissionDenied;
    case ENXIO:
      // A pipe without a reader, a socket: nothing a file is written to.
      return input ? FailureCode::FileNotFound : FailureCode::PathFileAccessError;
    case EMFILE:
    case ENFILE:
      return FailureCode::TooManyFiles;
    case ENOSPC:
    case EDQUOT:
      // No room for one more file.
      return input ? FailureCode::FileNotFound : FailureCode::TooManyFiles;
    case EIO:
      return FailureCode::DeviceIOError;
    default:
      return input                                 ? FailureCode::FileNotFound
             : action == HostAction::OpenForOutput ? FailureCode::TooManyFiles
                                                   : FailureCode::PathFileAccessError;
  }
}

// A read or write that the host refuses or that the disk fails underneath.
int TransferFailure(int error) {
  switch (error) {
    case EIO:
      return FailureCode::DeviceIOError;
    case EROFS:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return FailureCode::PermissionDenied;
    default:
      return FailureCode::PathFileAccessError;
  }
}

int WriteFailure(int error) {
  const bool disk_full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  return disk_full ? FailureCode::DiskFull : TransferFailure(error);
}

int DeleteFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FailureCode::FileNotFound;
    case EROFS:
    case EBUSY:
    case ETXTBSY:
      return FailureCode::PermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
      return FailureCode::PathFileAccessError;
    case EMFILE:
    case ENFILE:
      return FailureCode::TooManyFiles;
    case ENOMEM:
      return FailureCode::OutOfMemory;
    default:
      return FailureCode::DeviceIOError;
  }
}

int OwnFileFailure(int error) {
  switch (error) {
    case ENOENT:
      return FailureCode::FileNotFound;
    case ENOTDIR:
      return FailureCode::PathNotFound;
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case ELOOP:
    case EEXIST:
      // A link where the run's own file should be, or a file made in its place.
      return FailureCode::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return FailureCode::DiskFull;
    case EMFILE:
    case ENFILE:
      return FailureCode::TooManyFiles;
    case ENAMETOOLONG:
      return FailureCode::BadFileName;
    case EIO:
      return FailureCode::DeviceIOError;
    default:
      return FailureCode::PathFileAccessError;
  }
}

int StartFailure(int error) {
  switch (error) {
    case ENOMEM:
    case EAGAIN:
      return FailureCode::OutOfMemory;
    case ENOENT:
    case EACCES:
    case ENOEXEC:
      // Gone or unusable since it was looked at: as missing as before.
      return FailureCode::FileNotFound;
    default:
      return FailureCode::IllegalFunctionCall;
  }
}

}  // namespace

int FailureForHostError(HostAction action, int error) {
  switch (action) {
    case HostAction::OpenForInput:
    case HostAction::OpenForOutput:
    case HostAction::OpenForAppend:
      return OpenFailure(error, action);
    case HostAction::Read:
      return TransferFailure(error);
    case HostAction::Write:
      return WriteFailure(error);
    case HostAction::Delete:
      return DeleteFailure(error);
    case HostAction::OwnFile:
      return OwnFileFailure(error);
    case HostAction::StartFilter:
      return StartFailure(error);
  }
  return FailureCode::IllegalFunctionCall;
}

void RaiseHostFailure(HostAction action, std::string_view name, int error) {
  RaiseFileFailure(FailureForHostError(action, error), name, error);
}

int SearchStatusForHostError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return SearchNoPath;
    case EMFILE:
    case ENFILE:
      return SearchNoHandle;
    case ENOMEM:
      return SearchOutOfMemory;
    default:
      return SearchReadFault;
  }
}

}  // namespace qp
