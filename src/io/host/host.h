// The one seam through which the platform layer reaches the operating system,
// so that tests can fix the clock and inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

/// What the host tells of a file.
struct HostFileInfo {
  bool IsDirectory = false;
  bool IsRegular = false;
  bool IsLink = false;  ///< the name itself is a symbolic link (a status that follows none)
  bool IsPipe = false;
  bool OwnerWritable = true;
  std::uint32_t Owner = 0;        ///< user id of the owner
  std::uint32_t Permissions = 0;  ///< the permission bits (mode & 07777)
  std::int64_t ModifiedTime = 0;
  std::int64_t ChangeTimeNs = 0;  ///< status change, in nanoseconds since the epoch
  std::uint64_t Size = 0;
  std::uint64_t AllocatedBytes = 0;  ///< disk space the data take; less than Size with holes
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t LinkCount = 1;  ///< hard links
};

/// What openat2 gives for a name that is no regular file where only one is
/// wanted; newer than the C library's names.
inline constexpr int kWrongFileType = 134;

/// What RunProgram adds to the number of the signal that ended a child, so
/// that no exit status reads as a signal.
inline constexpr int kSignalledStatus = 256;

/// The directory descriptor that stands for the process's working directory.
inline constexpr int kAtWorkingDirectory = -100;

/// Every operating-system call of the platform layer's files, clock and
/// child processes (the terminal backend keeps its own). Results are >= 0 on
/// success, or -errno.
class Host {
 public:
  virtual ~Host() = default;
  /// Opens `name` relative to the directory descriptor `directory` as
  /// openat(2) does, `flags` | O_CLOEXEC.
  virtual int OpenAt(int directory, const std::string& name, int flags, int mode) = 0;
  /// Opens the file that the O_PATH descriptor `fd` holds, anew with `flags`:
  /// the same inode, whatever its name names by now; a pipe's open never
  /// waits for a writer. -ENOSYS where the host cannot (no /proc).
  virtual int Reopen(int fd, int flags) = 0;
  /// Opens `name` in `directory` with `flags` | O_NOFOLLOW | O_CLOEXEC only when
  /// it is a regular file reached through no link, in one call (openat2 with
  /// OPENAT2_REGULAR and RESOLVE_NO_SYMLINKS): -EFTYPE for a file of another
  /// kind and -ELOOP for a link, with nothing opened; -ENOSYS where the
  /// kernel cannot.
  virtual int OpenRegularAt(int directory, const std::string& name, int flags) = 0;
  /// Reads up to `size` bytes at the file position.
  virtual long Read(int fd, void* buffer, std::size_t size) = 0;
  /// Reads at `offset` without moving the file position.
  virtual long ReadAt(int fd, void* buffer, std::size_t size, long offset) = 0;
  /// Writes up to `size` bytes at the file position.
  virtual long Write(int fd, const void* buffer, std::size_t size) = 0;
  /// Copies up to `size` bytes of `from` at `offset` (its file position stays)
  /// to `to` at its file position, inside the kernel as copy_file_range(2)
  /// does; the bytes copied, 0 at the end of `from`. -EXDEV, -EINVAL,
  /// -ENOSYS or -EOPNOTSUPP where the kernel cannot copy these two files.
  virtual long CopyRange(int from, long offset, int to, std::size_t size) = 0;
  /// Moves the file position as lseek(2) does (SEEK_DATA and SEEK_HOLE too;
  /// -ENXIO when no data follow `offset`); the new position.
  virtual long Seek(int fd, long offset, int whence) = 0;
  /// Cuts or extends the open file to `length` bytes.
  virtual int Truncate(int fd, long length) = 0;
  /// Gives up the descriptor.
  virtual int Close(int fd) = 0;
  /// Sets disk room aside for the `length` bytes of the open file from
  /// `offset` on, as fallocate(2) with FALLOC_FL_KEEP_SIZE does: its size
  /// stays, and a later write there finds the room. -ENOSPC, -EDQUOT or
  /// -EFBIG where the room is not there, as a write there would meet;
  /// -EOPNOTSUPP, -ENOSYS or -EINVAL where the file system cannot set room aside.
  virtual int ReserveSpace(int fd, long offset, long length) = 0;
  /// Waits until the open file's bytes, and what it takes to read them back
  /// (its size, its blocks), are on the disk, as fdatasync(2) does;
  /// async-signal-safe.
  virtual int SyncData(int fd) = 0;
  /// Starts writing `length` bytes of the open file from `offset` to the
  /// disk without waiting for them, so that a later SyncData waits less.
  virtual int StartWriteback(int fd, long offset, long length) = 0;
  /// Waits until the entries of the directory that the descriptor
  /// `directory` holds (a rename in it) are on the disk.
  virtual int SyncDirectory(int directory) = 0;
  /// Holds back every signal that could end the program, but the faults the
  /// program's own instructions raise, until ReleaseSignals: one that comes
  /// meanwhile acts then. Not nested.
  virtual void HoldSignals() = 0;
  /// Lets the signals that HoldSignals held back through again.
  virtual void ReleaseSignals() = 0;
  /// Takes the exclusive lock of the open file `fd` as flock(2) does, without
  /// waiting: -EAGAIN while another open of the file holds it. Held until the
  /// descriptor is closed.
  virtual int TryLock(int fd) = 0;
  /// Waits `milliseconds`.
  virtual void Pause(int milliseconds) = 0;
  /// Removes the name `name` in `directory` (a link itself, never its target).
  virtual int UnlinkAt(int directory, const std::string& name) = 0;
  /// UnlinkAt with async-signal-safe calls only, for a signal that ends the program.
  virtual int UnlinkAtForExit(int directory, const char* name) = 0;
  /// Renames `from` in `fromDirectory` to `to` in `toDirectory`, replacing
  /// what `to` names (a link itself).
  virtual int RenameAt(int fromDirectory, const std::string& from, int toDirectory,
                       const std::string& to) = 0;
  /// Sets the permission bits of the open file.
  virtual int ChangeMode(int fd, std::uint32_t permissions) = 0;
  /// Stat of `name` in `directory` (empty: the descriptor itself); a link is
  /// followed only when `follow`.
  virtual int StatAt(int directory, const std::string& name, HostFileInfo& info, bool follow) = 0;
  /// Stat of the open file.
  virtual int StatOpen(int fd, HostFileInfo& info) = 0;
  /// The text of the symbolic link that the O_PATH descriptor `fd` holds.
  virtual int ReadLink(int fd, std::string& target) = 0;
  /// Names in the directory that the descriptor `directory` holds, "." and
  /// ".." left out, each followed by a NUL byte: one block for the whole
  /// listing, however long.
  virtual int ListNamesAt(int directory, std::string& names) = 0;
  /// The absolute path of the working directory; empty when it has none.
  virtual std::string CurrentDirectory() = 0;
  /// Seconds since the epoch.
  virtual std::int64_t Now() = 0;
  /// `time` in the host's local time zone; false when the calendar cannot hold it.
  virtual bool BreakDownTime(std::int64_t time, std::tm& parts) = 0;
  /// Where the running program lies, every link resolved; empty when the
  /// host cannot tell.
  virtual std::string ExecutablePath() = 0;
  /// The running program's process id.
  virtual long ProcessId() = 0;
  /// The user id the program acts as.
  virtual std::uint32_t EffectiveUser() = 0;
  /// True while a process of that id lives (or cannot be told apart from one).
  virtual bool ProcessExists(long pid) = 0;
  /// A number no one can foretell.
  virtual std::uint64_t RandomNumber() = 0;
  /// True when `fd` is a terminal.
  virtual bool IsTerminal(int fd) = 0;
  /// Starts the program at the absolute path `program` with `arguments` (its
  /// name first), with `input` as its standard input and `output` as its
  /// standard output, and waits. No shell: nothing reopens a name. The
  /// child's PATH is `pathPrefix` followed by the absolute entries of ours.
  /// Returns the child's exit status (0 to 255), kSignalledStatus + the
  /// signal that ended it, or -errno when it could not be started.
  virtual int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         int input, int output, const std::string& pathPrefix) = 0;
};

/// The real operating system.
Host& RealHost();

/// Where the name the program was started by leads, every link resolved: how
/// the real host tells where the program lies without /proc. Empty when the
/// name cannot be resolved, or the program gained rights by starting, in
/// which case whoever started it chose the name.
std::string StartedProgramPath();

/// The host in use.
Host& CurrentHost();

/// Makes `host` the host in use; nullptr goes back to the real one.
void SetHost(Host* host);

/// Has `letGo` called before the host in use changes, while the host that
/// goes is still there: for the descriptors a level above holds on it.
void BeforeHostChange(void (*letGo)());

/// Writes `bytes` whole to `fd` through `host`: 0, or the errno of the write
/// that failed (EIO for one that wrote nothing). Async-signal-safe on the
/// real host.
int WriteWhole(int fd, std::string_view bytes, Host& host = CurrentHost());

}  // namespace qp
