// Failures: numbered codes raised by the operation that meets them, carrying
// the line label of the innermost routine's statement that was running.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace qp {

/// Module names that the unhandled-failure report prints (eight characters).
inline constexpr std::string_view ProgramModule = "QUILPOST";
inline constexpr std::string_view WindowModule = "QPWINDOW";

/// A failure on its way to the handler.
struct Failure {
  Failure(int code = 0, std::uint16_t line = 0, std::string_view module = {},
          std::string fileName = {}, int hostError = 0)
      : Code(code),
        Line(line),
        Module(module),
        FileName(std::move(fileName)),
        HostError(hostError) {}

  int Code = 0;             ///< 1 to 255
  std::uint16_t Line = 0;   ///< label of the innermost program statement
  std::string_view Module;  ///< ProgramModule, or WindowModule inside the window library
  /// For a failed file operation: the name as the program was given it, and
  /// the host's error number (0 when the host gave none).
  std::string FileName;
  int HostError = 0;
};

/// Raises `code` at the current label; 0 or a code above 255 becomes 5.
[[noreturn]] void RaiseFailure(int code);

/// The host reason for a pipe, device or socket where only a regular file
/// may be written; no errno says that.
inline constexpr int NotARegularFile = -1;

/// Raises `code` as RaiseFailure does, for a file operation on `name` that
/// the host refused with `hostError` (an errno, or NotARegularFile).
[[noreturn]] void RaiseFileFailure(int code, std::string_view name, int hostError);

/// ": name: host reason" for a failure of a file operation, ": name" when the
/// host gave no reason; empty for any other failure.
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
