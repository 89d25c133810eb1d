#include "io/host/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "io/files/files.h"
#include "support/failure_capture.h"

namespace qp {
namespace {

constexpr HostAction kActions[] = {
    HostAction::OpenForInput, HostAction::OpenForOutput, HostAction::OpenForAppend,
    HostAction::Read,         HostAction::Write,         HostAction::Delete,
    HostAction::OwnFile,      HostAction::StartFilter,
};

// Every host error that some action names, with the code each action gives
// it (in kActions' order) and the listing's status: the codes the run has
// always printed for them.
struct ErrorCase {
  int Error;
  int Codes[8];
  int Status;
};

constexpr ErrorCase kNamedErrors[] = {
    {ENOENT, {53, 76, 76, 75, 75, 53, 53, 53}, 3},
    {ENOTDIR, {76, 76, 76, 75, 75, 53, 76, 5}, 3},
    {EACCES, {75, 75, 75, 75, 75, 75, 75, 53}, 30},
    {EPERM, {75, 75, 75, 75, 75, 75, 75, 5}, 30},
    {EISDIR, {75, 75, 75, 75, 75, 75, 75, 5}, 30},
    {EROFS, {70, 70, 70, 70, 70, 70, 70, 5}, 30},
    {EAGAIN, {70, 70, 70, 70, 70, 57, 75, 7}, 30},
    {EBUSY, {70, 70, 70, 70, 70, 70, 70, 5}, 30},
    {ETXTBSY, {70, 70, 70, 70, 70, 70, 70, 5}, 30},
    {ELOOP, {53, 70, 70, 75, 75, 57, 70, 5}, 3},
    {EEXIST, {53, 70, 70, 75, 75, 57, 70, 5}, 30},
    {ENXIO, {53, 75, 75, 75, 75, 57, 75, 5}, 30},
    {EMFILE, {67, 67, 67, 75, 75, 67, 67, 5}, 4},
    {ENFILE, {67, 67, 67, 75, 75, 67, 67, 5}, 4},
    {ENOSPC, {53, 67, 67, 75, 61, 57, 61, 5}, 30},
    {EDQUOT, {53, 67, 67, 75, 61, 57, 61, 5}, 30},
    {EFBIG, {53, 67, 75, 75, 61, 57, 75, 5}, 30},
    {EIO, {57, 57, 57, 57, 57, 57, 57, 5}, 30},
    {ENOMEM, {53, 67, 75, 75, 75, 7, 75, 7}, 8},
    {ENAMETOOLONG, {53, 67, 75, 75, 75, 57, 64, 5}, 30},
    {EINVAL, {53, 67, 75, 75, 75, 57, 75, 5}, 30},
    {EXDEV, {53, 67, 75, 75, 75, 57, 75, 5}, 30},
    {EBADF, {53, 67, 75, 75, 75, 57, 75, 5}, 30},
    {ENOEXEC, {53, 67, 75, 75, 75, 57, 75, 53}, 30},
};

// What every other host error gives.
constexpr ErrorCase kOtherErrors = {0, {53, 67, 75, 75, 75, 57, 75, 5}, 30};

bool IsNamed(int error) {
  for (const ErrorCase& c : kNamedErrors) {
    if (c.Error == error) return true;
  }
  return false;
}

TEST(HostErrors, CodeOfEachNamedErrorForEachAction) {
  for (const ErrorCase& c : kNamedErrors) {
    for (int a = 0; a < 8; ++a) {
      EXPECT_EQ(c.Codes[a], FailureNumber(FailureForHostError(kActions[a], c.Error)))
          << "action " << a << ", " << std::strerror(c.Error);
    }
    EXPECT_EQ(c.Status, static_cast<int>(SearchStatusForHostError(c.Error)))
        << std::strerror(c.Error);
  }
}

TEST(HostErrors, EveryOtherErrorGivesTheActionsDefault) {
  for (int error = 0; error < 200; ++error) {
    if (IsNamed(error)) continue;
    for (int a = 0; a < 8; ++a) {
      EXPECT_EQ(kOtherErrors.Codes[a], FailureNumber(FailureForHostError(kActions[a], error)))
          << "action " << a << ", errno " << error;
    }
    EXPECT_EQ(kOtherErrors.Status, static_cast<int>(SearchStatusForHostError(error)))
        << "errno " << error;
  }
}

TEST(HostErrors, RaisedFailureCarriesTheNameAndTheError) {
  const Failure failure =
      test::RaisedFailure([] { RaiseHostFailure(HostAction::Write, "NEWS\\SPORTS.NWS", ENOSPC); });
  EXPECT_EQ(FailureCode::DiskFull, failure.Code);
  EXPECT_EQ("NEWS\\SPORTS.NWS", failure.FileName);
  EXPECT_EQ(ENOSPC, failure.HostError);
}

}  // namespace
}  // namespace qp
