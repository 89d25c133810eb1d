// Failures: numbered codes raised by the operation that meets them, carrying
// the line label of the innermost routine's statement that was running.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace qp {

/// The failure codes, by what they mean; the numbers are what the run
/// prints and logs, so they never change.
namespace FailureCode {
inline constexpr int NextWithoutFor = 1;
inline constexpr int SyntaxError = 2;
inline constexpr int ReturnWithoutGosub = 3;
inline constexpr int OutOfData = 4;
inline constexpr int IllegalFunctionCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int LabelNotDefined = 8;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int DuplicateDefinition = 10;
inline constexpr int DivisionByZero = 11;
inline constexpr int IllegalInDirectMode = 12;
inline constexpr int TypeMismatch = 13;
inline constexpr int OutOfStringSpace = 14;
inline constexpr int StringFormulaTooComplex = 16;
inline constexpr int CannotContinue = 17;
inline constexpr int FunctionNotDefined = 18;
inline constexpr int NoResume = 19;
inline constexpr int ResumeWithoutError = 20;
inline constexpr int DeviceTimeout = 24;
inline constexpr int DeviceFault = 25;
inline constexpr int ForWithoutNext = 26;
inline constexpr int OutOfPaper = 27;
inline constexpr int WhileWithoutWend = 29;
inline constexpr int WendWithoutWhile = 30;
inline constexpr int DuplicateLabel = 33;
inline constexpr int SubprogramNotDefined = 35;
inline constexpr int ArgumentCountMismatch = 37;
inline constexpr int ArrayNotDefined = 38;
inline constexpr int VariableRequired = 40;
inline constexpr int FieldOverflow = 50;
inline constexpr int InternalError = 51;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileMode = 54;
inline constexpr int FileAlreadyOpen = 55;
inline constexpr int FieldStatementActive = 56;
inline constexpr int DeviceIOError = 57;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int BadRecordLength = 59;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEndOfFile = 62;
inline constexpr int BadRecordNumber = 63;
inline constexpr int BadFileName = 64;
inline constexpr int TooManyFiles = 67;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int CommunicationBufferOverflow = 69;
inline constexpr int PermissionDenied = 70;
inline constexpr int DiskNotReady = 71;
inline constexpr int DiskMediaError = 72;
inline constexpr int AdvancedFeatureUnavailable = 73;
inline constexpr int RenameAcrossDisks = 74;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
/// The program's own: no article file to build the news from.
inline constexpr int NoArticleFile = 99;
}  // namespace FailureCode

/// Module names that the unhandled-failure report prints (eight characters).
inline constexpr std::string_view kProgramModule = "QUILPOST";
inline constexpr std::string_view kWindowModule = "QPWINDOW";

/// A failure on its way to the handler.
struct Failure {
  Failure(int code = 0, std::uint16_t line = 0, std::string_view module = {},
          std::string fileName = {}, int hostError = 0, std::string detail = {})
      : Code(code),
        Line(line),
        Module(module),
        FileName(std::move(fileName)),
        HostError(hostError),
        Detail(std::move(detail)) {}

  int Code = 0;             ///< 1 to 255
  std::uint16_t Line = 0;   ///< label of the innermost program statement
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
[[noreturn]] void RaiseFailure(int code);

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
[[noreturn]] void RaiseFileFailure(int code, std::string_view name, int hostError);

/// Raises `code` as RaiseFailure does, with `detail` saying what happened.
[[noreturn]] void RaiseFailureSaying(int code, std::string detail);

/// ": name: host reason" for a failure of a file operation, ": name" when the
/// host gave no reason, ": detail" for one raised with words; empty for any
/// other failure.
std::string FileFailureDetail(const Failure& failure);

/// The message text of `code`; "Unprintable error" for a code without one.
std::string_view FailureText(int code);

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
