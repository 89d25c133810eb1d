#include "run/exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "io/channels/channels.h"
#include "io/files/lookup.h"
#include "io/host/host.h"
#include "run/exit_internal.h"
#include "screen/terminal_posix.h"

namespace qp {
namespace {

std::string g_failure_reason;

// A write that fails leaves nowhere to report to.
void WriteOut(std::string_view bytes) { WriteWhole(STDOUT_FILENO, bytes); }

}  // namespace

std::string UnhandledFailureText(const Failure& failure) {
  const bool in_window = failure.Module == kWindowModule;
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
  text += failure.Module.empty() ? kProgramModule : failure.Module;
  text += " at address ";
  text += address;
  text += "\r\n";
  return text;
}

void NoteRunFailure(std::string_view reason) {
  if (g_failure_reason.empty()) g_failure_reason = reason;
}

const std::string& RunFailureReason() { return g_failure_reason; }

void ClearRunFailure() { g_failure_reason.clear(); }

void EndRun() {
  try {
    CloseAllChannels();
  } catch (const Failure&) {
    // Ending anyway: the run has nothing left that could report it.
  }
  ForgetWalkedDirectories();
  TerminalRestore();
  if (g_failure_reason.empty()) std::exit(0);
  // After the terminal is given back, so that the line stays in sight.
  WriteWhole(STDERR_FILENO, "quillpost: " + g_failure_reason + "\n");
  std::exit(1);
}

void ReportUnhandledFailure(const Failure& failure) {
  // The terminal goes back first, so that the report stays on the user's
  // screen after the program has ended.
  TerminalRestore();
  std::string report = UnhandledFailureText(failure);
  WriteOut(report);
  // The reason is the report's text, and what the handler was reporting
  // when it failed, if it had got that far.
  std::string reason = report.substr(2, report.find(" at address ") - 2);
  reason += FileFailureDetail(failure);
  if (!g_failure_reason.empty()) reason += ", while reporting: " + g_failure_reason;
  g_failure_reason = reason;
  Host& host = CurrentHost();
  if (host.IsTerminal(STDIN_FILENO) && host.IsTerminal(STDOUT_FILENO)) {
    WriteOut("\r\nHit any key to return to system\r\n");
    host.Pause(700);
  }
  EndRun();
}

}  // namespace qp
