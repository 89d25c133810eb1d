// A host for tests: passes every call to the host below it (the real
// operating system, or a file system in memory), except that the clock can be
// fixed and chosen calls can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/host/host.h"

namespace qp::test {

/// The host operations a fault can be put on; Any is every one of them.
enum class HostCall {
  Open,
  Read,
  Write,
  Copy,
  Seek,
  Truncate,
  Reserve,
  Close,
  Sync,
  Lock,
  Unlink,
  Rename,
  ChangeMode,
  Stat,
  ReadLink,
  ListNames,
  RunProgram,
  Any
};

/// One planned fault: the `skip`+1-th call of `call` (counting from when the
/// fault is added) whose path contains `pathPart` (any path when empty; a
/// call on a descriptor has the path the descriptor was opened with, a call
/// relative to a directory descriptor that directory's path, a slash and the
/// name) returns `-error` instead of running. `times` calls in a row fail (0 =
/// all later calls). OpenAt and Reopen count as an Open, StatAt and StatOpen
/// as a Stat, ReadAt as a Read, CopyRange as a Copy (with the path of the
/// file it copies to), UnlinkAtForExit as an Unlink, TryLock
/// as a Lock, ReserveSpace as a Reserve, SyncData, StartWriteback and SyncDirectory as a Sync; a
/// RunProgram has the program's
/// path and arguments, joined by blanks; a Close fault still releases the
/// descriptor. A Read, Write or Copy fault with Error 0
/// runs the call on at most `limit` bytes instead: a short or zero-byte
/// transfer.
struct HostFault {
  HostCall Call = HostCall::Write;
  int Error = 0;
  std::string PathPart;
  int Skip = 0;
  int Times = 1;
  std::size_t Limit = 0;
};

class FaultHost : public Host {
 public:
  /// On top of the real operating system.
  FaultHost();
  /// On top of `below`, which must outlive it.
  explicit FaultHost(Host& below);
  ~FaultHost() override;

  /// Fixes the clock at `epochSeconds`.
  void SetNow(std::int64_t epochSeconds) { now_ = epochSeconds; }
  /// As on a kernel without the one-call open of a regular file (-ENOSYS).
  void SetNoOpenRegular() { open_regular_ = false; }
  /// Fixes the local time zone at `secondsEastOfUtc`, without daylight saving.
  void SetZoneOffset(std::int64_t secondsEastOfUtc) { zone_offset_ = secondsEastOfUtc; }
  /// Makes `ExecutablePath` answer `path`, as if the program lay there.
  void SetExecutablePath(const std::string& path) { executable_path_ = path; }
  /// Makes `EffectiveUser` answer `user`, as if the program acted as that user.
  void SetEffectiveUser(std::uint32_t user) { effective_user_ = user; }
  /// Calls that a fault could have been put on, so far.
  long CallCount() const { return call_count_; }
  /// Makes `IsTerminal` answer `terminal` for every descriptor.
  void SetTerminal(bool terminal) { terminal_ = terminal; }
  void AddFault(const HostFault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }
  /// Makes `ExecutablePath` answer `path` (empty: the host cannot tell).
  /// Programs that RunProgram was asked to run, in order: the path and the
  /// arguments after the name, joined by blanks.
  const std::vector<std::string>& Commands() const { return commands_; }
  /// Runs `hook` before every call that a fault could be put on, with the
  /// call's kind and path, before any fault: a test swaps files there.
  void SetBeforeCall(std::function<void(HostCall, const std::string&)> hook) {
    before_call_ = std::move(hook);
  }
  /// True while the signals are held back (HoldSignals without its release).
  bool SignalsHeld() const { return signals_held_; }
  /// Bytes written through descriptor 1 (standard output) while installed.
  const std::string& StandardOutput() const { return stdout_; }

  int OpenAt(int directory, const std::string& name, int flags, int mode) override;
  int Reopen(int fd, int flags) override;
  int OpenRegularAt(int directory, const std::string& name, int flags) override;
  long Read(int fd, void* buffer, std::size_t size) override;
  long ReadAt(int fd, void* buffer, std::size_t size, long offset) override;
  long Write(int fd, const void* buffer, std::size_t size) override;
  long CopyRange(int from, long offset, int to, std::size_t size) override;
  long Seek(int fd, long offset, int whence) override;
  int Truncate(int fd, long length) override;
  int Close(int fd) override;
  int ReserveSpace(int fd, long offset, long length) override;
  int SyncData(int fd) override;
  int StartWriteback(int fd, long offset, long length) override;
  int SyncDirectory(int directory) override;
  void HoldSignals() override;
  void ReleaseSignals() override;
  int TryLock(int fd) override;
  void Pause(int milliseconds) override;
  int UnlinkAt(int directory, const std::string& name) override;
  int UnlinkAtForExit(int directory, const char* name) override;
  int RenameAt(int fromDirectory, const std::string& from, int toDirectory,
               const std::string& to) override;
  int ChangeMode(int fd, std::uint32_t permissions) override;
  int StatAt(int directory, const std::string& name, HostFileInfo& info, bool follow) override;
  int StatOpen(int fd, HostFileInfo& info) override;
  int ReadLink(int fd, std::string& target) override;
  int ListNamesAt(int directory, std::string& names) override;
  std::string CurrentDirectory() override;
  std::int64_t Now() override;
  bool BreakDownTime(std::int64_t time, std::tm& parts) override;
  std::string ExecutablePath() override;
  long ProcessId() override;
  std::uint32_t EffectiveUser() override;
  bool ProcessExists(long pid) override;
  std::uint64_t RandomNumber() override;
  bool IsTerminal(int fd) override;
  int RunProgram(const std::string& program, const std::vector<std::string>& arguments, int input,
                 int output, const std::string& pathPrefix) override;

 private:
  // 0 to run the call, or the -errno it must return instead; `limit` is
  // lowered for a short transfer.
  int Planned(HostCall call, const std::string& path);
  int Planned(HostCall call, const std::string& path, std::size_t& limit);
  std::string PathOf(int fd) const;
  std::string PathAt(int directory, const std::string& name) const;
  void Opened(int fd, const std::string& path);

  Host& below_;
  std::optional<std::int64_t> now_;
  bool open_regular_ = true;
  std::optional<std::int64_t> zone_offset_;
  std::optional<bool> terminal_;
  std::optional<std::string> executable_path_;
  std::optional<std::uint32_t> effective_user_;
  long call_count_ = 0;
  std::vector<HostFault> faults_;
  std::vector<std::string> commands_;
  std::vector<std::pair<int, std::string>> open_paths_;
  std::string stdout_;
  bool signals_held_ = false;
  std::function<void(HostCall, const std::string&)> before_call_;
};

/// Installs `host` as the host in use for the lifetime of the object, and
/// then puts back the one it found.
class ScopedHost {
 public:
  explicit ScopedHost(Host& host) : before_(&CurrentHost()) { SetHost(&host); }
  ~ScopedHost() { SetHost(before_); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  Host* before_;
};

}  // namespace qp::test
