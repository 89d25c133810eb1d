// Failures: numbered codes raised by the operation that meets them, carrying
// the line label of the innermost routine's statement that was running.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

/// Module names that the unhandled-failure report prints (eight characters).
inline constexpr std::string_view ProgramModule = "QUILPOST";
inline constexpr std::string_view WindowModule = "QPWINDOW";

/// A failure on its way to the handler.
struct Failure {
  int Code = 0;             ///< 1 to 255
  std::uint16_t Line = 0;   ///< label of the innermost program statement
  std::string_view Module;  ///< ProgramModule, or WindowModule inside the window library
};

/// Raises `code` at the current label; 0 or a code above 255 becomes 5.
[[noreturn]] void RaiseFailure(int code);

/// The message text of `code`; "Unprintable error" for a code without one.
std::string_view FailureText(int code);

/// The line label in force now.
std::uint16_t CurrentLabel();

/// The module whose statement is running now.
std::string_view CurrentModule();

/// The failure that a lack of memory (std::bad_alloc, std::length_error) stands
/// for, placed where it arose: 7 inside the window library, whose memory is its
/// row texts, else 14. Call it in the handler that caught the exception.
Failure MemoryFailure();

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
  int saved_unwinding_;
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
  int saved_unwinding_;
};

/// The single-precision value of a real result; 6 when it is too large or invalid.
float StoreReal(double value);

/// `dividend` / `divisor` in real arithmetic; 11 when the divisor is zero.
double DivideReal(double dividend, double divisor);

/// The first line of the unhandled-failure report: CR LF, the text, the
/// place and the code address, CR LF.
std::string UnhandledFailureText(const Failure& failure);

/// Writes the unhandled-failure report to standard output, closes every
/// channel and ends the program with exit status 0.
[[noreturn]] void ReportUnhandledFailure(const Failure& failure);

/// Closes every channel, gives the terminal back and ends the program with
/// exit status 0.
[[noreturn]] void EndRun();

}  // namespace qp
