// Failures: numbered codes raised by the operation that meets them, carrying
// the line label of the innermost routine's statement that was running.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qp {

/// The failure codes, by what they mean; the numbers are what the run
/// prints and logs, so they never change.
enum class FailureCode : int {
  /// No failure: what a failure made without a code holds.
  None = 0,
  NextWithoutFor = 1,
  SyntaxError = 2,
  ReturnWithoutGosub = 3,
  OutOfData = 4,
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  LabelNotDefined = 8,
  SubscriptOutOfRange = 9,
  DuplicateDefinition = 10,
  DivisionByZero = 11,
  IllegalInDirectMode = 12,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  StringFormulaTooComplex = 16,
  CannotContinue = 17,
  FunctionNotDefined = 18,
  NoResume = 19,
  ResumeWithoutError = 20,
  DeviceTimeout = 24,
  DeviceFault = 25,
  ForWithoutNext = 26,
  OutOfPaper = 27,
  WhileWithoutWend = 29,
  WendWithoutWhile = 30,
  DuplicateLabel = 33,
  SubprogramNotDefined = 35,
  ArgumentCountMismatch = 37,
  ArrayNotDefined = 38,
  VariableRequired = 40,
  FieldOverflow = 50,
  InternalError = 51,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  FieldStatementActive = 56,
  DeviceIOError = 57,
  FileAlreadyExists = 58,
  BadRecordLength = 59,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  CommunicationBufferOverflow = 69,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  AdvancedFeatureUnavailable = 73,
  RenameAcrossDisks = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
  /// The program's own: no article file to build the news from.
  NoArticleFile = 99,
};

/// The number of `code`, as the run prints and logs it.
constexpr int FailureNumber(FailureCode code) { return static_cast<int>(code); }

/// Module names that the unhandled-failure report prints (eight characters).
inline constexpr std::string_view kProgramModule = "QUILPOST";
inline constexpr std::string_view kWindowModule = "QPWINDOW";

/// A failure on its way to the handler.
struct Failure {
  Failure(FailureCode code = FailureCode::None, std::uint16_t line = 0,
          std::string_view module = {}, std::string fileName = {}, int hostError = 0,
          std::string detail = {})
      : Code(code),
        Line(line),
        Module(module),
        FileName(std::move(fileName)),
        HostError(hostError),
        Detail(std::move(detail)) {}

  FailureCode Code = FailureCode::None;  ///< 1 to 255
  std::uint16_t Line = 0;                ///< label of the innermost program statement
  std::string_view Module;  ///< kProgramModule, or kWindowModule inside the window library
  /// For a failed file operation: the name as the program was given it, and
  /// the host's error number (0 when the host gave none).
  std::string FileName;
  int HostError = 0;
  /// For a failure of the run's own that no code tells apart: what happened,
  /// in words.
  std::string Detail;
};

/// Raises `code` at the current label; 0 or a code above 255 becomes 5.
[[noreturn]] void RaiseFailure(FailureCode code);

/// The host reason for a pipe, device or socket where only a regular file
/// may be written; no errno says that.
inline constexpr int kNotARegularFile = -1;

/// Reasons of the rules for files that others could have put in the run's
/// way, which no errno says either; each text names the rule that refused.
inline constexpr int kAnotherUsersFile = -2;    ///< neither the run's user's nor root's
inline constexpr int kMoreThanOneLink = -3;     ///< a second name, made by anyone who can see it
inline constexpr int kOthersMayWrite = -4;      ///< the write bit for others
inline constexpr int kGroupMayWrite = -5;       ///< the write bit for its group
inline constexpr int kRefusedLink = -6;         ///< a link to another owner's file, or to none
inline constexpr int kAnotherUsersLink = -7;    ///< a link on the way of neither the user nor root
inline constexpr int kOthersMayOpen = -8;       ///< read or write bits for its group or others
inline constexpr int kSymbolicLink = -9;        ///< a link where no link may stand
inline constexpr int kReadOnlyFile = -10;       ///< the owner-write bit clear: read-only for all
inline constexpr int kReplacedMeanwhile = -11;  ///< another file under the name since it was made

/// Raises `code` as RaiseFailure does, for a file operation on `name` that
/// the host refused with `hostError` (an errno, or one of the reasons above).
[[noreturn]] void RaiseFileFailure(FailureCode code, std::string_view name, int hostError);

/// Raises `code` as RaiseFailure does, with `detail` saying what happened.
[[noreturn]] void RaiseFailureSaying(FailureCode code, std::string detail);

/// Runs `action` and gives back what it gives. A length beyond what a text
/// can hold, which no allocation saw, comes out of it as failure 14 at the
/// label in force here: the nearest place there is.
template <typename Action>
decltype(auto) WithLengthFailure(Action&& action) {
  try {
    return action();
  } catch (const std::length_error&) {
    RaiseFailure(FailureCode::OutOfStringSpace);
  }
}

/// ": name: host reason" for a failure of a file operation, ": name" when the
/// host gave no reason, ": detail" for one raised with words; empty for any
/// other failure.
std::string FileFailureDetail(const Failure& failure);

/// The message text of `code`; "Unprintable error" for a code without one.
std::string_view FailureText(FailureCode code);

/// The line label in force now.
std::uint16_t CurrentLabel();

/// The module whose statement is running now.
std::string_view CurrentModule();

/// What running out of memory raises: the failure of the label and module in
/// force where the memory ran out, 7 inside the window library (whose memory
/// is its row texts), else 14. A std::bad_alloc too, as operator new promises.
struct MemoryFailure final : std::bad_alloc, Failure {
  explicit MemoryFailure(const Failure& failure) : Failure(failure) {}
};

/// Raises the memory failure of the label and module in force now.
[[noreturn]] void RaiseMemoryFailure();

/// Makes every allocation that finds no memory raise RaiseMemoryFailure's
/// failure at once, while the label of the statement is still in force.
void RaiseMemoryFailuresWhereTheyArise();

/// Gives the statements of one program routine their labels; when the scope
/// ends the caller's label and module apply again.
class LabelScope {
 public:
  explicit LabelScope(std::uint16_t label);
  ~LabelScope();
  LabelScope(const LabelScope&) = delete;
  LabelScope& operator=(const LabelScope&) = delete;

  /// Labels the statements that follow.
  void Set(std::uint16_t label);

 private:
  std::uint16_t saved_label_;
  std::string_view saved_module_;
};

/// Marks a routine of the window library, which has no labels of its own: a
/// failure inside keeps the caller's label but names the window module.
class WindowModuleScope {
 public:
  WindowModuleScope();
  ~WindowModuleScope();
  WindowModuleScope(const WindowModuleScope&) = delete;
  WindowModuleScope& operator=(const WindowModuleScope&) = delete;

 private:
  std::string_view saved_module_;
};

}  // namespace qp
