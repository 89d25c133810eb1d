#include "io/host/host_errors.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <span>

#include "io/base/failure.h"

namespace qp {
namespace {

/// The code that some host errors give; the list ends at the first 0, and an
/// empty list, last in its table, stands for every other error.
template <typename Outcome>
struct Reading {
  Outcome Code;
  int Errors[6];
};

constexpr Reading<FailureCode> kOpenForInput[] = {
    {FailureCode::PathNotFound, {ENOTDIR}},
    {FailureCode::PathFileAccessError, {EACCES, EPERM, EISDIR}},
    {FailureCode::PermissionDenied, {EROFS, EAGAIN, EBUSY, ETXTBSY}},
    {FailureCode::TooManyFiles, {EMFILE, ENFILE}},
    {FailureCode::DeviceIOError, {EIO}},
    {FailureCode::FileNotFound, {}},
};

// A file that cannot be made is short of room for one more: too many files.
constexpr Reading<FailureCode> kOpenForOutput[] = {
    {FailureCode::PathNotFound, {ENOENT, ENOTDIR}},
    // ENXIO: a pipe without a reader, a socket; nothing a file is written to.
    {FailureCode::PathFileAccessError, {EACCES, EPERM, EISDIR, ENXIO}},
    // ELOOP and EEXIST: a link that may not be followed, or a file made in our place.
    {FailureCode::PermissionDenied, {EROFS, EAGAIN, EBUSY, ETXTBSY, ELOOP, EEXIST}},
    {FailureCode::DeviceIOError, {EIO}},
    {FailureCode::TooManyFiles, {}},
};

constexpr Reading<FailureCode> kOpenForAppend[] = {
    {FailureCode::PathNotFound, {ENOENT, ENOTDIR}},
    {FailureCode::PermissionDenied, {EROFS, EAGAIN, EBUSY, ETXTBSY, ELOOP, EEXIST}},
    {FailureCode::TooManyFiles, {EMFILE, ENFILE, ENOSPC, EDQUOT}},
    {FailureCode::DeviceIOError, {EIO}},
    {FailureCode::PathFileAccessError, {}},
};

// A read or write that the host refuses or that the disk fails underneath.
constexpr Reading<FailureCode> kRead[] = {
    {FailureCode::PermissionDenied, {EROFS, EAGAIN, EBUSY, ETXTBSY}},
    {FailureCode::DeviceIOError, {EIO}},
    {FailureCode::PathFileAccessError, {}},
};

constexpr Reading<FailureCode> kWrite[] = {
    {FailureCode::PermissionDenied, {EROFS, EAGAIN, EBUSY, ETXTBSY}},
    {FailureCode::DiskFull, {ENOSPC, EDQUOT, EFBIG}},
    {FailureCode::DeviceIOError, {EIO}},
    {FailureCode::PathFileAccessError, {}},
};

constexpr Reading<FailureCode> kDelete[] = {
    {FailureCode::FileNotFound, {ENOENT, ENOTDIR}},
    {FailureCode::PermissionDenied, {EROFS, EBUSY, ETXTBSY}},
    {FailureCode::PathFileAccessError, {EACCES, EPERM, EISDIR}},
    {FailureCode::TooManyFiles, {EMFILE, ENFILE}},
    {FailureCode::OutOfMemory, {ENOMEM}},
    {FailureCode::DeviceIOError, {}},
};

constexpr Reading<FailureCode> kOwnFile[] = {
    {FailureCode::FileNotFound, {ENOENT}},
    {FailureCode::PathNotFound, {ENOTDIR}},
    // ELOOP and EEXIST: a link where the run's own file should be, or a file made in its place.
    {FailureCode::PermissionDenied, {EROFS, EBUSY, ETXTBSY, ELOOP, EEXIST}},
    {FailureCode::DiskFull, {ENOSPC, EDQUOT}},
    {FailureCode::TooManyFiles, {EMFILE, ENFILE}},
    {FailureCode::BadFileName, {ENAMETOOLONG}},
    {FailureCode::DeviceIOError, {EIO}},
    {FailureCode::PathFileAccessError, {}},
};

constexpr Reading<FailureCode> kStartFilter[] = {
    {FailureCode::OutOfMemory, {ENOMEM, EAGAIN}},
    // Gone or unusable since it was looked at: as missing as before.
    {FailureCode::FileNotFound, {ENOENT, EACCES, ENOEXEC}},
    {FailureCode::IllegalFunctionCall, {}},
};

constexpr Reading<SearchStatus> kSearch[] = {
    {SearchStatus::NoPath, {ENOENT, ENOTDIR, ELOOP}},
    {SearchStatus::NoHandle, {EMFILE, ENFILE}},
    {SearchStatus::OutOfMemory, {ENOMEM}},
    {SearchStatus::ReadFault, {}},
};

// In HostAction's order.
constexpr std::span<const Reading<FailureCode>> kByAction[] = {
    kOpenForInput, kOpenForOutput, kOpenForAppend, kRead, kWrite, kDelete, kOwnFile, kStartFilter,
};

template <typename Outcome>
constexpr bool EndsWithEveryOtherError(std::span<const Reading<Outcome>> readings) {
  return !readings.empty() && readings.back().Errors[0] == 0;
}
static_assert(std::ranges::all_of(kByAction, EndsWithEveryOtherError<FailureCode>));
static_assert(EndsWithEveryOtherError<SearchStatus>(kSearch));

template <typename Outcome>
Outcome Read(std::span<const Reading<Outcome>> readings, int error) {
  for (const Reading<Outcome>& reading : readings) {
    for (const int listed : reading.Errors) {
      if (listed == 0) break;
      if (listed == error) return reading.Code;
    }
  }
  return readings.back().Code;
}

}  // namespace

FailureCode FailureForHostError(HostAction action, int error) {
  const auto index = static_cast<std::size_t>(action);
  return index < std::size(kByAction) ? Read(kByAction[index], error)
                                      : FailureCode::IllegalFunctionCall;
}

void RaiseHostFailure(HostAction action, std::string_view name, int error) {
  RaiseFileFailure(FailureForHostError(action, error), name, error);
}

SearchStatus SearchStatusForHostError(int error) {
  return Read(std::span<const Reading<SearchStatus>>(kSearch), error);
}

}  // namespace qp
