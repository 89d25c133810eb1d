// The terminal backend on POSIX terminals.
//
// Everything a signal handler touches is a flag of sig_atomic_t or a fixed
// buffer, and the handlers use only async-signal-safe calls (write, tcsetattr,
// sigaction, raise, _exit), so that the one restore routine can run from any
// of them as well as from the normal ways out.
#include "screen/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "io/host/host.h"
#include "screen/cells.h"
#include "screen/terminal_render.h"

namespace qp {
namespace {

// xterm's sequences, for a terminal whose entry is missing or lacks one. No
// autowrap: the last column of the last row can then be written without the
// terminal scrolling.
constexpr char kAlternateScreen[] = "\x1b[?1049h";
constexpr char kMainScreen[] = "\x1b[?1049l";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kAutowrapOff[] = "\x1b[?7l";
constexpr char kAutowrapOn[] = "\x1b[?7h";
constexpr char kDefaultColours[] = "\x1b[0m";
constexpr char kClearTerminal[] = "\x1b[H\x1b[2J";

// How long the bytes of one escape sequence may lag behind its ESC before the
// ESC counts as the Escape key by itself.
constexpr int kEscapeWaitMs = 50;

volatile std::sig_atomic_t g_started = 0;         // TerminalStart has run
volatile std::sig_atomic_t g_taken = 0;           // the screen goes to standard output
volatile std::sig_atomic_t g_finished = 0;        // given back for good
volatile std::sig_atomic_t g_shown = 0;           // our screen is on the terminal now
volatile std::sig_atomic_t g_raw = 0;             // standard input is in our mode now
volatile std::sig_atomic_t g_redraw = 0;          // resend everything at the next refresh
volatile std::sig_atomic_t g_input_terminal = 0;  // standard input is a terminal
termios g_saved_mode{};  // standard input's mode as found when it was last taken
termios g_raw_mode{};

// The terminal's own sequences for taking it and giving it back, chosen at
// the start, in fixed buffers for the signal handlers.
struct SequenceBuffer {
  char Bytes[512];
  std::size_t Size = 0;
};
SequenceBuffer g_enter;
SequenceBuffer g_leave;
BrightColours g_bright = BrightColours::Aixterm;

std::uint8_t g_sent[kCellMemorySize];  // the cells as last sent
TerminalPen g_pen;
int g_rows = 0;  // the terminal's size at the last update
int g_columns = 0;
unsigned long g_bytes_sent = 0;
ExitFlushHook g_exit_flush_hook = nullptr;
std::string g_pending;  // key bytes read but not yet taken

// The signals whose default action ends the program without a core dump,
// the real-time ones besides (added at the start), and the two limits (CPU
// time, file size), which dump core by default but are no fault of the
// program: each ends it with 128 + its number once the terminal is back.
constexpr int kExitSignals[] = {
    SIGHUP,    SIGINT,  SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU,   SIGXFSZ,
};
// The signals that dump core: a fault, an abort, a trap, a bad system call,
// and SIGQUIT (Ctrl-\ at the keyboard), which dumps core as the others do.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
struct sigaction g_previous_crash[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// The signals that touch the terminal, held back while bytes go out so that
// no restore lands inside an escape sequence; filled at the start.
sigset_t g_terminal_signals = [] {
  sigset_t set;
  sigemptyset(&set);
  return set;
}();

// Straight to the terminal, from a signal handler too: the real host's
// writes, whatever host the run uses. A terminal that is gone takes nothing
// more, and there is no one to tell.
void WriteAll(const char* data, std::size_t size) {
  WriteWhole(STDOUT_FILENO, std::string_view(data, size), RealHost());
}

bool InForeground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group >= 0 && group == getpgrp();
}

// True when the terminal on `fd` belongs to another process group (a job
// started with & or sent there by the shell); false when that is not known.
bool InBackground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group >= 0 && group != getpgrp();
}

// Puts the terminal back into the state in which it was found.
void RestoreNow() {
  const int saved_errno = errno;
  if (g_raw) {
    // From the background this would stop the program (SIGTTOU); the job in
    // the foreground owns the mode then.
    if (!InBackground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_mode);
    g_raw = 0;
  }
  if (g_shown) {
    WriteAll(g_leave.Bytes, g_leave.Size);
    g_shown = 0;
  }
  errno = saved_errno;
}

// Keys one by one without echo; Enter as CR; Ctrl-S, Ctrl-Q and Ctrl-V as
// keys. Ctrl-C and Ctrl-Z keep their signals, and output processing stays.
void MakeRawMode() {
  g_raw_mode = g_saved_mode;
  g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  g_raw_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  g_raw_mode.c_cc[VMIN] = 1;
  g_raw_mode.c_cc[VTIME] = 0;
}

// Takes the terminal (at the start, after a stop, on coming to the
// foreground), and has it repainted. A job in the background leaves the
// terminal to the foreground: its screen lives in memory until then.
void ResumeNow() {
  const int saved_errno = errno;
  if (g_taken && !g_finished && !InBackground(STDOUT_FILENO)) {
    if (!g_shown) {
      WriteAll(g_enter.Bytes, g_enter.Size);
      g_shown = 1;
    }
    // The mode is read when it is taken, not at the start: a job started in
    // the background would otherwise keep the mode of the shell's line editor.
    if (g_input_terminal && !g_raw && InForeground() &&
        tcgetattr(STDIN_FILENO, &g_saved_mode) == 0) {
      MakeRawMode();
      if (tcsetattr(STDIN_FILENO, TCSADRAIN, &g_raw_mode) == 0) g_raw = 1;
    }
    g_redraw = 1;
  }
  errno = saved_errno;
}

sigset_t TerminalSignals() { return g_terminal_signals; }

void FillTerminalSignals() {
  sigemptyset(&g_terminal_signals);
  for (int s : kExitSignals) sigaddset(&g_terminal_signals, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&g_terminal_signals, s);
  for (int s : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&g_terminal_signals, s);
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = TerminalSignals();  // the handlers share flags; none may interrupt another
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// A signal ignored when the program started (nohup, a job of a script)
// stays ignored.
void SetHandlerUnlessIgnored(int signal, void (*handler)(int)) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  SetHandler(signal, handler);
}

void SetDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void OnResize(int) { g_redraw = 1; }

void OnContinue(int) { ResumeNow(); }

void OnSuspend(int) {
  const int saved_errno = errno;
  RestoreNow();
  SetDefault(SIGTSTP);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the program stops here
  SetHandler(SIGTSTP, OnSuspend);
  ResumeNow();
  errno = saved_errno;
}

void OnExitSignal(int signal) {
  if (ExitFlushHook hook = g_exit_flush_hook) hook();
  RestoreNow();
  _exit(128 + signal);
}

void OnCrash(int signal, siginfo_t* info, void*) {
  g_finished = 1;
  RestoreNow();
  // The handler that was there before (a sanitizer's, or the default) takes
  // the signal again: a fault by returning to the faulting instruction, a
  // sent signal by sending it once more.
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    if (kCrashSignals[i] != signal) continue;
    if (g_previous_crash[i].sa_handler == SIG_IGN) {
      SetDefault(signal);
    } else {
      sigaction(signal, &g_previous_crash[i], nullptr);
    }
  }
  // A fault has a positive code of its own; a signal sent by a process or by
  // the terminal driver (SI_KERNEL) would not come back by returning, nor
  // would a trap or a refused system call, which resume after it.
  if (info == nullptr || info->si_code <= 0 || info->si_code == SI_KERNEL || signal == SIGTRAP ||
      signal == SIGSYS) {
    raise(signal);
  }
}

void RestoreAtExit() { TerminalRestore(); }

// Keeps `bytes` for the signal handlers (the capabilities that make them
// are few and short, see TerminalCapabilitiesFor).
void Keep(SequenceBuffer& buffer, const std::string& bytes) {
  buffer.Size = std::min(bytes.size(), sizeof buffer.Bytes);
  std::memcpy(buffer.Bytes, bytes.data(), buffer.Size);
}

void QuerySize(int& rows, int& columns) {
  winsize size{};
  rows = kScreenRows;
  columns = kScreenColumns;
  // A terminal that does not know its size (0 x 0) is taken as large enough.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
}

// Waits up to `timeoutMs` (-1: for ever) until standard input can be read.
// Returns 1 when it can, 0 on timeout, on a signal or when a redraw is due,
// -1 when waiting fails.
int WaitForInput(int timeoutMs) {
  // The signals are held from the check of g_redraw until the wait has begun,
  // so that a resize arriving in between still ends the wait.
  const sigset_t held = TerminalSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  int ready = 0;
  int error = 0;
  if (!g_redraw) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const timespec wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    ready = ppoll(&input, 1, timeoutMs < 0 ? nullptr : &wait, &before);
    error = errno;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (ready < 0) return error == EINTR ? 0 : -1;
  return ready > 0 ? 1 : 0;
}

// Reading the terminal from the background stops the program (SIGTTIN); it
// stops here instead, before it waits, with the screen given back, and the
// return to the foreground takes the terminal again.
void StopForInput() {
  const sigset_t held = TerminalSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  RestoreNow();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  raise(SIGTTIN);
}

// Waits up to `timeoutMs` (-1: for ever) for key bytes and appends them to
// g_pending. Returns 1 when bytes came, 0 on timeout or a signal, -1 at the
// end of input.
int ReadMoreKeys(int timeoutMs) {
  const int ready = WaitForInput(timeoutMs);
  if (ready <= 0) return ready;
  char buffer[64];
  const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  if (got < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
  if (got == 0) return -1;
  g_pending.append(buffer, static_cast<std::size_t>(got));
  return 1;
}

}  // namespace

void SetExitFlushHook(ExitFlushHook hook) { g_exit_flush_hook = hook; }

void TerminalStart() {
  if (g_started) return;
  g_started = 1;
  FillTerminalSignals();
  for (int s : kExitSignals) SetHandlerUnlessIgnored(s, OnExitSignal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) SetHandlerUnlessIgnored(s, OnExitSignal);

  const char* term = std::getenv("TERM");
  if (!isatty(STDOUT_FILENO) || term == nullptr || *term == '\0' ||
      std::strcmp(term, "dumb") == 0) {
    return;
  }
  const TerminalCapabilities capabilities = TerminalCapabilitiesFor(term);
  Keep(g_enter, capabilities.Enter);
  Keep(g_leave, capabilities.Leave);
  g_bright = capabilities.Bright;
  g_taken = 1;
  g_input_terminal = isatty(STDIN_FILENO) ? 1 : 0;
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction previous {};
    sigaction(kCrashSignals[i], nullptr, &previous);
    // A signal ignored at the start stays ignored, but for the faults, which
    // end the program ignored or not.
    const int signal = kCrashSignals[i];
    const bool ignorable = signal == SIGQUIT || signal == SIGTRAP || signal == SIGSYS;
    if (ignorable && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(kCrashSignals[i], &action, &g_previous_crash[i]);
  }
  SetHandler(SIGWINCH, OnResize);
  SetHandler(SIGCONT, OnContinue);
  SetHandler(SIGTSTP, OnSuspend);
  std::atexit(RestoreAtExit);

  const sigset_t held = TerminalSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  ResumeNow();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void TerminalRefresh() {
  if (!g_taken || g_finished) {
    g_redraw = 0;
    return;
  }
  const sigset_t held = TerminalSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (!g_shown) ResumeNow();  // a job that has come to the foreground takes the terminal now
  if (g_shown) {
    const std::uint8_t* cells = CellBytes();
    int rows = 0;
    int columns = 0;
    QuerySize(rows, columns);
    const bool full = g_redraw != 0 || rows != g_rows || columns != g_columns;
    g_rows = rows;
    g_columns = columns;
    const std::string bytes =
        RenderCells(full ? nullptr : g_sent, cells, ViewFor(rows, columns), g_bright, g_pen);
    std::memcpy(g_sent, cells, kCellMemorySize);
    WriteAll(bytes.data(), bytes.size());
    g_bytes_sent += bytes.size();
  }
  g_redraw = 0;  // also when nothing is shown, so that a key wait does not spin on it
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void TerminalRestore() {
  const sigset_t held = TerminalSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (g_taken && !g_finished) {
    g_finished = 1;
    SetDefault(SIGTSTP);
    SetDefault(SIGCONT);
    SetDefault(SIGWINCH);
  }
  RestoreNow();
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool TerminalActive() { return g_taken && !g_finished; }

std::string TerminalReadKey() {
  TerminalRefresh();
  if (!isatty(STDIN_FILENO)) {
    // Redirected input: byte by byte, no decoding.
    unsigned char byte = 0;
    for (;;) {
      if (g_redraw) TerminalRefresh();  // a resize or a return from a stop came meanwhile
      const int ready = WaitForInput(-1);
      if (ready == 0) continue;
      if (ready < 0) return {};
      const ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got == 1) return std::string(1, static_cast<char>(byte));
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return {};
    }
  }
  for (;;) {
    if (g_redraw) TerminalRefresh();  // a resize or a return from a stop came meanwhile
    if (!g_pending.empty()) {
      const DecodedKey key = DecodeKey(g_pending, false);
      if (key.Used > 0) {
        g_pending.erase(0, key.Used);
        return key.Key;
      }
    }
    if (InBackground(STDIN_FILENO)) StopForInput();
    const int got = ReadMoreKeys(g_pending.empty() ? -1 : kEscapeWaitMs);
    if (got == 1) continue;
    if (got == 0 && g_redraw) continue;
    if (g_pending.empty()) {
      if (got < 0) return {};
      continue;
    }
    // Nothing more came in time (or input ended): take what is there.
    const DecodedKey key = DecodeKey(g_pending, true);
    g_pending.erase(0, key.Used);
    return key.Key;
  }
}

unsigned long TerminalBytesSent() { return g_bytes_sent; }

}  // namespace qp

// term.h names every capability by a macro (columns, lines, tab and the
// rest), so it comes after all other code of this file.
#include <curses.h>
#include <term.h>

namespace qp {
namespace {

// Longer capabilities than this are taken as missing: the signal handlers
// keep the sequences in fixed buffers.
constexpr std::size_t kLongestCapability = 100;

// A capability string without its padding ("$<5>", "$<2*/>"): the terminals
// that want padding are long gone, and nothing here sends at a fixed rate.
std::string WithoutPadding(std::string_view value) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '<') {
      const std::size_t end = value.find('>', i + 2);
      if (end != std::string_view::npos &&
          value.substr(i + 2, end - i - 2).find_first_not_of("0123456789.*/") ==
              std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    out += value[i++];
  }
  return out;
}

}  // namespace

TerminalCapabilities TerminalCapabilitiesFor(const char* term) {
  TerminalCapabilities found;
  int error = 0;
  found.EntryFound =
      term != nullptr && *term != '\0' && setupterm(term, STDOUT_FILENO, &error) == OK;
  // Whether the entry has the capability, and its string.
  auto capability = [&](const char* name, std::string& value) {
    if (!found.EntryFound) return false;
    const char* text = tigetstr(name);
    if (text == nullptr || text == reinterpret_cast<char*>(-1)) return false;
    std::string bytes = WithoutPadding(text);
    if (bytes.empty() || bytes.size() > kLongestCapability) return false;
    value = std::move(bytes);
    return true;
  };
  auto or_xterm = [&](const char* name, const char* fallback) {
    std::string value;
    return capability(name, value) ? value : std::string(fallback);
  };
  std::string enter_alternate = kAlternateScreen;
  std::string leave_alternate = kMainScreen;
  if (found.EntryFound) {
    found.AlternateScreen =
        capability("smcup", enter_alternate) && capability("rmcup", leave_alternate);
    const int colours = tigetnum("colors");
    if (colours >= 8 && colours < 16) found.Bright = BrightColours::Bold;
  }
  found.Enter = (found.AlternateScreen ? enter_alternate : std::string()) +
                or_xterm("civis", kHideCursor) + or_xterm("rmam", kAutowrapOff);
  // Without an alternate screen the picture would stay behind the shell.
  found.Leave = or_xterm("sgr0", kDefaultColours) +
                (found.AlternateScreen ? std::string() : or_xterm("clear", kClearTerminal)) +
                or_xterm("smam", kAutowrapOn) + or_xterm("cnorm", kShowCursor) +
                (found.AlternateScreen ? leave_alternate : std::string());
  if (found.EntryFound) del_curterm(cur_term);
  return found;
}

}  // namespace qp
