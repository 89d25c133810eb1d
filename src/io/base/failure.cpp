/*
 * Raises the run's numbered failures, each stamped with the statement label and module in force,
 * and turns a caught one into report text. Label and module live in two variables that LabelScope
 * and WindowModuleScope set and, when they end, put back, so scopes must end in the reverse order
 * of their making, as locals do. The raising functions copy both into the exception before
 * unwinding runs those destructors. A handler further out therefore reads the place of the failure
 * from the exception, not from CurrentLabel, which may by then give an outer label.
 */
#include "io/base/failure.h"

#include <cstring>

namespace qp {
namespace {

// Neither locked nor kept per thread: the labels make sense for one running statement at a time.
std::uint16_t g_label = 0;
std::string_view g_module = kProgramModule;

struct CodeText {
  FailureCode Code;
  std::string_view Text;
};

// FailureText searches by code, so the order of the rows is free; a code without a row, such as
// NoArticleFile, reads as "Unprintable error".
constexpr CodeText kFailureTexts[] = {
    {FailureCode::NextWithoutFor, "NEXT without FOR"},
    {FailureCode::SyntaxError, "Syntax error"},
    {FailureCode::ReturnWithoutGosub, "RETURN without GOSUB"},
    {FailureCode::OutOfData, "Out of DATA"},
    {FailureCode::IllegalFunctionCall, "Illegal function call"},
    {FailureCode::Overflow, "Overflow"},
    {FailureCode::OutOfMemory, "Out of memory"},
    {FailureCode::LabelNotDefined, "Label not defined"},
    {FailureCode::SubscriptOutOfRange, "Subscript out of range"},
    {FailureCode::DuplicateDefinition, "Duplicate definition"},
    {FailureCode::DivisionByZero, "Division by zero"},
    {FailureCode::IllegalInDirectMode, "Illegal in direct mode"},
    {FailureCode::TypeMismatch, "Type mismatch"},
    {FailureCode::OutOfStringSpace, "Out of string space"},
    {FailureCode::StringFormulaTooComplex, "String formula too complex"},
    {FailureCode::CannotContinue, "Cannot continue"},
    {FailureCode::FunctionNotDefined, "Function not defined"},
    {FailureCode::NoResume, "No RESUME"},
    {FailureCode::ResumeWithoutError, "RESUME without error"},
    {FailureCode::DeviceTimeout, "Device timeout"},
    {FailureCode::DeviceFault, "Device fault"},
    {FailureCode::ForWithoutNext, "FOR without NEXT"},
    {FailureCode::OutOfPaper, "Out of paper"},
    {FailureCode::WhileWithoutWend, "WHILE without WEND"},
    {FailureCode::WendWithoutWhile, "WEND without WHILE"},
    {FailureCode::DuplicateLabel, "Duplicate label"},
    {FailureCode::SubprogramNotDefined, "Subprogram not defined"},
    {FailureCode::ArgumentCountMismatch, "Argument-count mismatch"},
    {FailureCode::ArrayNotDefined, "Array not defined"},
    {FailureCode::VariableRequired, "Variable required"},
    {FailureCode::FieldOverflow, "FIELD overflow"},
    {FailureCode::InternalError, "Internal error"},
    {FailureCode::BadFileNameOrNumber, "Bad file name or number"},
    {FailureCode::FileNotFound, "File not found"},
    {FailureCode::BadFileMode, "Bad file mode"},
    {FailureCode::FileAlreadyOpen, "File already open"},
    {FailureCode::FieldStatementActive, "FIELD statement active"},
    {FailureCode::DeviceIOError, "Device I/O error"},
    {FailureCode::FileAlreadyExists, "File already exists"},
    {FailureCode::BadRecordLength, "Bad record length"},
    {FailureCode::DiskFull, "Disk full"},
    {FailureCode::InputPastEndOfFile, "Input past end of file"},
    {FailureCode::BadRecordNumber, "Bad record number"},
    {FailureCode::BadFileName, "Bad file name"},
    {FailureCode::TooManyFiles, "Too many files"},
    {FailureCode::DeviceUnavailable, "Device unavailable"},
    {FailureCode::CommunicationBufferOverflow, "Communication-buffer overflow"},
    {FailureCode::PermissionDenied, "Permission denied"},
    {FailureCode::DiskNotReady, "Disk not ready"},
    {FailureCode::DiskMediaError, "Disk-media error"},
    {FailureCode::AdvancedFeatureUnavailable, "Advanced feature unavailable"},
    {FailureCode::RenameAcrossDisks, "Rename across disks"},
    {FailureCode::PathFileAccessError, "Path/File access error"},
    {FailureCode::PathNotFound, "Path not found"},
};

// A code outside 1 to 255, which no failure may carry, becomes 5.
FailureCode Raisable(FailureCode code) {
  // A cast can put any int into the enum, so the number is tested: 300 becomes 5, while 200 passes
  // although it has no name.
  const int number = FailureNumber(code);
  return number <= 0 || number > 255 ? FailureCode::IllegalFunctionCall : code;
}

}  // namespace

void RaiseFailure(FailureCode code) { throw Failure{Raisable(code), g_label, g_module}; }

// The name is copied, as the text behind the view may be gone once the stack has unwound to the
// handler.
void RaiseFileFailure(FailureCode code, std::string_view name, int hostError) {
  throw Failure{Raisable(code), g_label, g_module, std::string(name), hostError};
}

namespace {

// The text of a reason of the rules' own, which are below 0.
std::string_view RuleReason(int reason) {
  switch (reason) {
    case kNotARegularFile:
      return "Not a regular file";
    case kAnotherUsersFile:
      return "Belongs to another user";
    case kMoreThanOneLink:
      return "Has more than one hard link";
    case kOthersMayWrite:
      return "Others may write it";
    case kGroupMayWrite:
      return "Its group may write it";
    case kRefusedLink:
      return "A link to another owner's file";
    case kAnotherUsersLink:
      return "Reached through another user's link";
    case kOthersMayOpen:
      return "Its group or others may read or write it";
    case kSymbolicLink:
      return "A symbolic link";
    case kReadOnlyFile:
      return "Marked read-only";
    case kReplacedMeanwhile:
      return "Replaced by another file meanwhile";
    default:
      return "Refused";
  }
}

}  // namespace

void RaiseFailureSaying(FailureCode code, std::string detail) {
  throw Failure{Raisable(code), g_label, g_module, std::string(), 0, std::move(detail)};
}

std::string FileFailureDetail(const Failure& failure) {
  if (!failure.Detail.empty()) return ": " + failure.Detail;
  if (failure.FileName.empty() && failure.HostError == 0) return std::string();
  // Trailing blanks never belong to a name (the sorted list pads its names).
  std::string_view name = failure.FileName;
  while (name.ends_with(' ')) name.remove_suffix(1);
  std::string detail = ": ";
  // A name from a directory others write could carry terminal controls.
  for (const char c : name) {
    // Plain char may be signed: without the cast a byte such as 0x84 would be negative, count as
    // below 32 and turn into a question mark.
    const auto byte = static_cast<unsigned char>(c);
    detail += byte < 32 || byte == 127 ? '?' : c;
  }
  if (failure.HostError != 0) {
    detail += ": ";
    // The sign tells the two kinds of reason apart: on Linux, NEWS.TXT with error 2 gives ":
    // NEWS.TXT: No such file or directory", and with -9 ": NEWS.TXT: A symbolic link".
    detail += failure.HostError < 0 ? RuleReason(failure.HostError)
                                    : std::string_view(std::strerror(failure.HostError));
  }
  return detail;
}

std::string_view FailureText(FailureCode code) {
  for (const CodeText& entry : kFailureTexts) {
    if (entry.Code == code) return entry.Text;
  }
  return "Unprintable error";
}

std::uint16_t CurrentLabel() { return g_label; }

std::string_view CurrentModule() { return g_module; }

void RaiseMemoryFailure() {
  // The failure carries empty texts, so making it asks for no string memory, which could run out
  // again and lead back here.
  throw MemoryFailure(
      Failure{g_module == kWindowModule ? FailureCode::OutOfMemory : FailureCode::OutOfStringSpace,
              g_label, g_module});
}

// operator new calls its handler again and again until memory is found or the handler throws; the
// throw ends that loop.
void RaiseMemoryFailuresWhereTheyArise() { std::set_new_handler(RaiseMemoryFailure); }

// The old values are saved before the body overwrites them. The module goes back to the program's,
// so a program routine called from inside the window library is not reported as part of it.
LabelScope::LabelScope(std::uint16_t label) : saved_label_(g_label), saved_module_(g_module) {
  g_label = label;
  g_module = kProgramModule;
}

// Also runs when a failure unwinds the routine, so a handler in the caller finds the caller's
// label in force.
LabelScope::~LabelScope() {
  g_label = saved_label_;
  g_module = saved_module_;
}

// Changes the shared label, not the saved one; called on an outer scope, it would relabel an inner
// routine still running.
void LabelScope::Set(std::uint16_t label) { g_label = label; }

// Scopes may nest: an inner one saves the window module and puts it back, so the outer one stays
// in force.
WindowModuleScope::WindowModuleScope() : saved_module_(g_module) { g_module = kWindowModule; }

WindowModuleScope::~WindowModuleScope() { g_module = saved_module_; }

}  // namespace qp
