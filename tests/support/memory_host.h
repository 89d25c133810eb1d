// A host for tests whose file system lies in memory: owners, modes, links,
// hard links, FIFOs, devices and files with holes without root and without
// touching the disk, a clock that moves only when told, and a record of every
// call for a test to count (how often a name was looked up, a directory
// listed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/host/host.h"

namespace qp::test {

/// One call that reached the memory host: the method's name ("StatAt"), the
/// descriptor it was given (-1 for none) and the path it concerns (for a
/// call relative to a directory descriptor, that directory's path, a slash
/// and the name; for a call on a descriptor, the path it was opened by).
struct MemoryCall {
  std::string Call;
  int Fd = -1;
  std::string Path;
  int Flags = 0;  ///< an open's flags
  /// What the call looked up by name (an open, a status or an unlink of a
  /// name, both sides of a rename), a path for each part
  /// of the name it was given: "NEWS/SPORTSG.NWS" relative to the directory
  /// "/srv" looks up "/srv/NEWS" and "/srv/NEWS/SPORTSG.NWS". The parts of a
  /// link's text that a look-up follows are not among them.
  std::vector<std::string> LookedUp;
  /// A listing's directory, and its status change time then: two listings
  /// of one inode at one time saw the same names.
  std::uint64_t ListedInode = 0;
  std::int64_t ListedChangeTimeNs = 0;
};

/// What a program that RunProgram starts does: it gets its arguments (its
/// name first) and what its standard input holds from the input's position,
/// puts its standard output in `output`, and gives its exit status (or
/// kSignalledStatus and a signal's number, for one that a signal ended).
using MemoryProgram = std::function<int(const std::vector<std::string>& arguments,
                                        const std::string& input, std::string& output)>;

class MemoryHost : public Host {
 public:
  /// A tree of "/" and "/tmp" (root's, the second sticky and open to all)
  /// and the working directory "/home/user", of the effective user 1000.
  MemoryHost();
  ~MemoryHost() override;
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // ---- the tree, built and read back by a test: no permission checks, and
  // a failure throws std::runtime_error with the path. Relative paths start
  // at the working directory; the new file is the effective user's.

  void MakeDirectory(const std::string& path, std::uint32_t mode = 0755);
  /// Makes `path` a regular file of `bytes`; an existing one keeps its inode and mode.
  void WriteFile(const std::string& path, std::string_view bytes, std::uint32_t mode = 0644);
  void MakeLink(const std::string& target, const std::string& path);
  void MakeFifo(const std::string& path, std::uint32_t mode = 0644);
  /// A character device that reads as empty and swallows what is written, as /dev/null.
  void MakeDevice(const std::string& path, std::uint32_t mode = 0666);
  void MakeSocket(const std::string& path, std::uint32_t mode = 0755);
  void MakeHardLink(const std::string& existing, const std::string& path);
  /// Gives the file `path` names (a link itself) to `owner` and `group`.
  void SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group);
  void SetMode(const std::string& path, std::uint32_t mode);
  void Remove(const std::string& path);
  void ChangeDirectory(const std::string& path);
  /// The bytes of the regular file `path` leads to.
  std::string Contents(const std::string& path) const;
  /// What a status of `path` tells; nullopt when it names nothing.
  std::optional<HostFileInfo> Info(const std::string& path, bool follow = false) const;
  /// The names in the directory `path`, in the order a listing gives them.
  std::vector<std::string> Names(const std::string& path) const;

  // ---- the world around the files

  /// The user the program acts as, and its group.
  void SetEffectiveUser(std::uint32_t user, std::uint32_t group);
  void SetEffectiveUser(std::uint32_t user) { SetEffectiveUser(user, user); }
  /// As a process of that user holding CAP_DAC_OVERRIDE: no mode stops its
  /// opens and searches, though it is not root and owns nothing more.
  void SetOverridesModes(bool overrides) { overrides_modes_ = overrides; }
  /// The mode bits a new file loses (022 unless told).
  void SetUmask(std::uint32_t mask) { umask_ = mask; }
  /// Sets the clock; it moves on by Pause, and by a nanosecond with each change.
  void SetNow(std::int64_t epochSeconds) { now_ns_ = epochSeconds * 1000000000; }
  void SetExecutablePath(const std::string& path) { executable_path_ = path; }
  void SetProcessId(long pid) { pid_ = pid; }
  /// Other processes that live.
  void SetLiveProcesses(std::vector<long> pids) { live_ = std::move(pids); }
  /// As on a system without /proc (Reopen) or without openat2 (OpenRegularAt).
  void SetNoReopen() { reopen_ = false; }
  void SetNoOpenRegular() { open_regular_ = false; }
  /// As on a kernel whose copy_file_range cannot copy between these files.
  void SetNoCopyRange() { copy_range_ = false; }
  /// A file system of `bytes` for the blocks of the regular files' data and
  /// the room set aside past them: a write, a copy or room set aside that
  /// needs more fails with -ENOSPC and changes nothing.
  void SetSpace(std::uint64_t bytes) { space_ = bytes; }
  /// What RunProgram runs; without one it answers -ENOSYS.
  void SetProgram(MemoryProgram program) { program_ = std::move(program); }
  bool SignalsHeld() const { return signals_held_; }
  /// Bytes written to descriptors 1 and 2, which stand for the terminal.
  const std::string& StandardOutput() const { return stdout_; }
  const std::string& StandardError() const { return stderr_; }
  /// Descriptors open now.
  std::size_t OpenDescriptors() const { return descriptors_.size(); }

  // ---- the record of calls

  const std::vector<MemoryCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  /// Calls of the method `call` (every method when empty) whose path ends in
  /// `pathEnd` (any path when empty).
  long CountCalls(std::string_view call, std::string_view pathEnd = {}) const;
  /// How often the name `name` was looked up, by any call: the paths it
  /// looked up that are `name` or end in a slash and `name`, so that
  /// "SPORTSG.NWS" counts "NEWS/SPORTSG.NWS" and "/srv/NEWS/SPORTSG.NWS" but
  /// not "XSPORTSG.NWS". The spelling counts as it is: "news" is not "NEWS".
  long LookUps(std::string_view name) const;
  /// How often the directory `name` (matched as LookUps does) was listed.
  long Listings(std::string_view name) const;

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

  struct Inode;
  struct Description;
  struct Found;

 private:
  enum class Links { Follow, KeepLast, Refuse };
  Found Resolve(int directory, const std::string& path, Links links, bool beneath = false) const;
  Found ResolveOrThrow(const std::string& path, bool follow) const;
  std::shared_ptr<Inode> Start(int directory, int& error) const;
  std::shared_ptr<Inode> NewInode(int kind, std::uint32_t mode);
  void AddEntry(const std::string& path, const std::shared_ptr<Inode>& node);
  bool Allowed(const Inode& node, std::uint32_t want) const;
  int OpenFound(const Found& found, int flags, int mode, const std::string& path);
  int OpenNode(const std::shared_ptr<Inode>& node, int flags, const std::string& path);
  Description* Described(int fd);
  std::string PathAt(int directory, const std::string& name) const;
  std::string PathOfNode(const Inode* node) const;
  void Record(const char* call, int fd, const std::string& path, int flags = 0);
  void RecordLookUp(const char* call, int directory, const std::string& name, int flags = 0);
  void Touch(Inode& node, bool data);
  void Fill(const Inode& node, HostFileInfo& info) const;
  int Unlink(int directory, const std::string& name);
  std::uint64_t UsedBlocks() const;
  bool Fits(const Inode& node, std::size_t reach) const;

  std::uint64_t device_;
  std::shared_ptr<Inode> root_;
  std::shared_ptr<Inode> cwd_;
  std::map<int, std::shared_ptr<Description>> descriptors_;
  std::vector<MemoryCall> calls_;
  std::uint64_t next_inode_ = 2;
  std::int64_t now_ns_ = 1700000000LL * 1000000000;
  std::uint32_t user_ = 1000;
  std::uint32_t group_ = 1000;
  std::uint32_t umask_ = 022;
  std::string executable_path_;
  long pid_ = 4242;
  std::vector<long> live_;
  std::uint64_t random_ = 0x9e3779b97f4a7c15ULL;
  bool reopen_ = true;
  bool open_regular_ = true;
  bool copy_range_ = true;
  bool overrides_modes_ = false;
  bool signals_held_ = false;
  std::optional<std::uint64_t> space_;
  MemoryProgram program_;
  std::string stdout_;
  std::string stderr_;
};

}  // namespace qp::test
