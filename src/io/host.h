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
  bool IsLink = false;  ///< only from LinkStat: the name itself is a symbolic link
  bool OwnerWritable = true;
  std::uint32_t Owner = 0;        ///< user id of the owner
  std::uint32_t Permissions = 0;  ///< the permission bits (mode & 07777)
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
  /// Takes the exclusive lock of the open file `fd` (flock), held until the
  /// descriptor is closed; waits for it when `wait`, else -EWOULDBLOCK while
  /// another holds it.
  virtual int LockExclusive(int fd, bool wait) = 0;
  virtual int Unlink(const std::string& path) = 0;
  /// Unlink with async-signal-safe calls only, for a signal that ends the program.
  virtual int UnlinkForExit(const char* path) = 0;
  /// Renames `from` to `to`, replacing what `to` names (a link itself).
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  /// Sets the permission bits of the open file.
  virtual int ChangeMode(int fd, std::uint32_t permissions) = 0;
  virtual int Stat(const std::string& path, HostFileInfo& info) = 0;
  /// Stat of the name itself: a symbolic link is not followed.
  virtual int LinkStat(const std::string& path, HostFileInfo& info) = 0;
  virtual int StatOpen(int fd, HostFileInfo& info) = 0;
  /// The absolute path with every link followed, of a file that exists.
  virtual int ResolvePath(const std::string& path, std::string& resolved) = 0;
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
  /// The running program's process id.
  virtual long ProcessId() = 0;
  /// True while a process of that id lives (or cannot be told apart from one).
  virtual bool ProcessExists(long pid) = 0;
  /// True when `fd` is a terminal.
  virtual bool IsTerminal(int fd) = 0;
  /// Runs /bin/sh -c `command` and waits. The child's PATH is `pathPrefix`
  /// followed by the absolute entries of ours. Returns the child's exit
  /// status (128 + the signal that ended it), or -errno when it could not be
  /// started.
  virtual int RunShell(const std::string& command, const std::string& pathPrefix) = 0;
};

/// The host in use.
Host& CurrentHost();

/// Makes `host` the host in use; nullptr goes back to the real one.
void SetHost(Host* host);

}  // namespace qp
