// The one seam through which the platform layer reaches the operating system,
// so that tests can fix the clock and inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qp {

/// What the host tells of a file.
struct HostFileInfo {
  bool IsDirectory = false;
  bool IsRegular = false;
  bool OwnerWritable = true;
  std::int64_t ModifiedTime = 0;
  std::int64_t ChangeTimeNs = 0;  ///< status change, in nanoseconds since the epoch
  std::uint64_t Size = 0;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

/// Every operating-system call of the platform layer's files, clock and
/// child processes (the terminal backend keeps its own). Results are >= 0 on success, or -errno.
class Host {
 public:
  virtual ~Host() = default;
  virtual int Open(const std::string& path, int flags, int mode) = 0;
  virtual long Read(int fd, void* buffer, std::size_t size) = 0;
  /// Reads at `offset` without moving the file position.
  virtual long ReadAt(int fd, void* buffer, std::size_t size, long offset) = 0;
  virtual long Write(int fd, const void* buffer, std::size_t size) = 0;
  virtual long Seek(int fd, long offset, int whence) = 0;
  virtual int Truncate(int fd, long length) = 0;
  virtual int Close(int fd) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Stat(const std::string& path, HostFileInfo& info) = 0;
  virtual int StatOpen(int fd, HostFileInfo& info) = 0;
  /// Names in the directory, "." and ".." left out, each followed by a NUL
  /// byte: one block for the whole listing, however long.
  virtual int ListNames(const std::string& path, std::string& names) = 0;
  virtual std::string CurrentDirectory() = 0;
  /// Seconds since the epoch.
  virtual std::int64_t Now() = 0;
  /// `time` in the host's local time zone; false when the calendar cannot hold it.
  virtual bool BreakDownTime(std::int64_t time, std::tm& parts) = 0;
  /// Where the running program lies; empty when the host cannot tell.
  virtual std::string ExecutablePath() = 0;
  /// True when `fd` is a terminal.
  virtual bool IsTerminal(int fd) = 0;
  /// Runs /bin/sh -c `command` with `pathPrefix` in front of PATH and waits;
  /// 0 once the child has ended, -errno when it could not be started.
  virtual int RunShell(const std::string& command, const std::string& pathPrefix) = 0;
};

/// The host in use.
Host& CurrentHost();

/// Makes `host` the host in use; nullptr goes back to the real one.
void SetHost(Host* host);

}  // namespace qp
