// A host for tests: passes every call to the real operating system, except
// that the clock can be fixed and chosen calls can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/host_posix.h"

namespace qp::test {

/// The host operations a fault can be put on; Any is every one of them.
enum class HostCall {
  Open,
  Read,
  Write,
  Seek,
  Truncate,
  Close,
  LockExclusive,
  Unlink,
  Rename,
  ChangeMode,
  Stat,
  LinkStat,
  ResolvePath,
  ListNames,
  RunShell,
  Any
};

/// One planned fault: the `skip`+1-th call of `call` (counting from when the
/// fault is added) whose path contains `pathPart` (any path when empty; for
/// Read/Write/Close/Seek/Truncate the path the descriptor was opened with)
/// returns `-error` instead of running (a LockExclusive fault only on a call
/// that would not wait). `times` calls in a row fail (0 = all
/// later calls). StatOpen counts as a Stat of the descriptor's path, ReadAt
/// as a Read, UnlinkForExit as an Unlink, ChangeMode has the descriptor's path; a Close
/// fault still releases the descriptor. A Read or Write fault with Error 0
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
  FaultHost();
  ~FaultHost() override;

  /// Fixes the clock at `epochSeconds`.
  void SetNow(std::int64_t epochSeconds) { now_ = epochSeconds; }
  /// Fixes the local time zone at `secondsEastOfUtc`, without daylight saving.
  void SetZoneOffset(std::int64_t secondsEastOfUtc) { zone_offset_ = secondsEastOfUtc; }
  /// Makes `ExecutablePath` answer `path`, as if the program lay there.
  void SetExecutablePath(const std::string& path) { executable_path_ = path; }
  /// Calls that a fault could have been put on, so far.
  long CallCount() const { return call_count_; }
  /// Makes `IsTerminal` answer `terminal` for every descriptor.
  void SetTerminal(bool terminal) { terminal_ = terminal; }
  void AddFault(const HostFault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }
  /// Makes `ExecutablePath` answer `path` (empty: the host cannot tell).
  /// Commands that RunShell was asked to run, in order.
  const std::vector<std::string>& Commands() const { return commands_; }
  /// Bytes written through descriptor 1 (standard output) while installed.
  const std::string& StandardOutput() const { return stdout_; }

  int Open(const std::string& path, int flags, int mode) override;
  long Read(int fd, void* buffer, std::size_t size) override;
  long ReadAt(int fd, void* buffer, std::size_t size, long offset) override;
  long Write(int fd, const void* buffer, std::size_t size) override;
  long Seek(int fd, long offset, int whence) override;
  int Truncate(int fd, long length) override;
  int Close(int fd) override;
  int LockExclusive(int fd, bool wait) override;
  int Unlink(const std::string& path) override;
  int UnlinkForExit(const char* path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int ChangeMode(int fd, std::uint32_t permissions) override;
  int Stat(const std::string& path, HostFileInfo& info) override;
  int LinkStat(const std::string& path, HostFileInfo& info) override;
  int StatOpen(int fd, HostFileInfo& info) override;
  int ResolvePath(const std::string& path, std::string& resolved) override;
  int ListNames(const std::string& path, std::string& names) override;
  std::string CurrentDirectory() override;
  std::int64_t Now() override;
  bool BreakDownTime(std::int64_t time, std::tm& parts) override;
  std::string ExecutablePath() override;
  long ProcessId() override;
  bool ProcessExists(long pid) override;
  bool IsTerminal(int fd) override;
  int RunShell(const std::string& command, const std::string& pathPrefix) override;

 private:
  // 0 to run the call, or the -errno it must return instead; `limit` is
  // lowered for a short transfer.
  int Planned(HostCall call, const std::string& path);
  int Planned(HostCall call, const std::string& path, std::size_t& limit);
  std::string PathOf(int fd) const;

  std::optional<std::int64_t> now_;
  std::optional<std::int64_t> zone_offset_;
  std::optional<bool> terminal_;
  std::optional<std::string> executable_path_;
  long call_count_ = 0;
  std::vector<HostFault> faults_;
  std::vector<std::string> commands_;
  std::vector<std::pair<int, std::string>> open_paths_;
  std::string stdout_;
};

/// Installs `host` as the host in use for the lifetime of the object.
class ScopedHost {
 public:
  explicit ScopedHost(Host& host) { SetHost(&host); }
  ~ScopedHost() { SetHost(nullptr); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;
};

}  // namespace qp::test
