// The terminal backend: shows the cell memory on the user's terminal as UTF-8
// text with SGR colours, reads its keys, and gives the terminal back on every
// way out of the program.
#pragma once

#include <string>

#include "screen/terminal_render.h"

namespace qp {

/// What a terminal type offers the backend, from its terminfo entry; where
/// the entry is missing, or lacks a capability, xterm's sequences stand in.
struct TerminalCapabilities {
  bool EntryFound = false;
  bool AlternateScreen = true;  ///< the screen is drawn on the alternate screen
  BrightColours Bright = BrightColours::Aixterm;
  std::string Enter;  ///< alternate screen (when there is one), cursor hidden, no autowrap
  std::string Leave;  ///< colours reset, autowrap and cursor back, main screen back or cleared
};

/// The capabilities of terminal type `term`, searched for as terminfo
/// searches (TERMINFO, the user's and the system's directories).
TerminalCapabilities TerminalCapabilitiesFor(const char* term);

/// Takes the terminal when standard output is one and TERM is usable; else
/// the screen lives in memory only. Installs the signal handlers: every
/// signal that would end the program gives the terminal back first.
void TerminalStart();

/// What the exit-signal handler runs before it gives the terminal back and
/// ends the program: it must be safe in a signal handler.
using ExitFlushHook = void (*)();

/// Sets the hook; nullptr for none.
void SetExitFlushHook(ExitFlushHook hook);

/// Sends the cells that changed since the last update.
void TerminalRefresh();

/// Gives the terminal back as it was found; safe to run twice and from a
/// signal handler.
void TerminalRestore();

/// True while the screen is shown on a terminal.
bool TerminalActive();

/// The bytes of the next key: one character, or NUL and a scan code; empty at
/// the end of input.
std::string TerminalReadKey();

/// Total bytes sent to the terminal so far (benchmarks).
unsigned long TerminalBytesSent();

}  // namespace qp
