#include "io/failure.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <thread>

#include "io/channels.h"
#include "io/host.h"
#include "io/terminal.h"

namespace qp {
namespace {

std::uint16_t g_label = 0;
std::string_view g_module = ProgramModule;

// Where the statement stood that an exception without a code of its own
// (std::bad_alloc) abandoned: the scopes put the caller's label back as the
// exception leaves them, so the innermost one notes the place on its way out.
struct AbandonedPlace {
  bool Noted = false;
  std::uint16_t Line = 0;
  std::string_view Module;
};
AbandonedPlace g_abandoned;

// A scope ending while an exception passes through it that had not begun
// when the scope was entered.
void NoteIfAbandoned(int unwindingAtEntry) {
  if (std::uncaught_exceptions() > unwindingAtEntry && !g_abandoned.Noted) {
    g_abandoned = AbandonedPlace{true, g_label, g_module};
  }
}

struct CodeText {
  int Code;
  std::string_view Text;
};

constexpr CodeText kFailureTexts[] = {
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

void WriteOut(std::string_view bytes) {
  Host& host = CurrentHost();
  while (!bytes.empty()) {
    long written = host.Write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written <= 0) return;  // nowhere left to report to
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void RaiseFailure(int code) {
  if (code <= 0 || code > 255) code = 5;
  throw Failure{code, g_label, g_module};
}

std::string_view FailureText(int code) {
  for (const CodeText& entry : kFailureTexts) {
    if (entry.Code == code) return entry.Text;
  }
  return "Unprintable error";
}

std::uint16_t CurrentLabel() { return g_label; }

std::string_view CurrentModule() { return g_module; }

Failure MemoryFailure() {
  const AbandonedPlace place =
      g_abandoned.Noted ? g_abandoned : AbandonedPlace{true, g_label, g_module};
  g_abandoned.Noted = false;
  return Failure{place.Module == WindowModule ? 7 : 14, place.Line, place.Module};
}

// A statement that starts means any earlier exception has been dealt with,
// so a place noted for it is stale.
LabelScope::LabelScope(std::uint16_t label)
    : saved_label_(g_label), saved_module_(g_module), saved_unwinding_(std::uncaught_exceptions()) {
  g_label = label;
  g_module = ProgramModule;
  g_abandoned.Noted = false;
}

LabelScope::~LabelScope() {
  NoteIfAbandoned(saved_unwinding_);
  g_label = saved_label_;
  g_module = saved_module_;
}

void LabelScope::Set(std::uint16_t label) {
  g_label = label;
  g_abandoned.Noted = false;
}

WindowModuleScope::WindowModuleScope()
    : saved_module_(g_module), saved_unwinding_(std::uncaught_exceptions()) {
  g_module = WindowModule;
  g_abandoned.Noted = false;
}

WindowModuleScope::~WindowModuleScope() {
  NoteIfAbandoned(saved_unwinding_);
  g_module = saved_module_;
}

float StoreReal(double value) {
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
    RaiseFailure(6);
  }
  return static_cast<float>(value);
}

double DivideReal(double dividend, double divisor) {
  if (divisor == 0.0) RaiseFailure(11);
  return dividend / divisor;
}

std::string UnhandledFailureText(const Failure& failure) {
  const bool in_window = failure.Module == WindowModule;
  const unsigned line = in_window ? 0u : failure.Line;
  // A made-up but stable code address: one segment per module, the offset
  // from the label, as a DOS run-time would print a place in its code.
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", in_window ? 0x1F6Au : 0x0C3Eu,
                static_cast<unsigned>((line * 4u + 0x12u) & 0xFFFFu));
  std::string text = "\r\n";
  text += FailureText(failure.Code);
  text += " in line ";
  text += std::to_string(line);
  text += " of module ";
  text += failure.Module.empty() ? ProgramModule : failure.Module;
  text += " at address ";
  text += address;
  text += "\r\n";
  return text;
}

void ReportUnhandledFailure(const Failure& failure) {
  // The terminal goes back first, so that the report stays on the user's
  // screen after the program has ended.
  TerminalRestore();
  WriteOut(UnhandledFailureText(failure));
  try {
    CloseAllChannels();
  } catch (const Failure&) {
    // The report is already out; a channel that cannot be written now is lost.
  }
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    WriteOut("\r\nHit any key to return to system\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  std::exit(0);
}

void EndRun() {
  try {
    CloseAllChannels();
  } catch (const Failure&) {
    // Ending anyway: the run has nothing left that could report it.
  }
  TerminalRestore();
  std::exit(0);
}

}  // namespace qp
