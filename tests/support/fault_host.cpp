#include "support/fault_host.h"

#include <unistd.h>

#include <algorithm>

namespace qp::test {

FaultHost::FaultHost() : below_(RealHost()) {}

FaultHost::FaultHost(Host& below) : below_(below) {}

FaultHost::~FaultHost() = default;

int FaultHost::Planned(HostCall call, const std::string& path) {
  std::size_t unlimited = static_cast<std::size_t>(-1);
  return Planned(call, path, unlimited);
}

int FaultHost::Planned(HostCall call, const std::string& path, std::size_t& limit) {
  ++call_count_;
  if (before_call_) before_call_(call, path);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->Call != call && it->Call != HostCall::Any) continue;
    if (!it->PathPart.empty() && path.find(it->PathPart) == std::string::npos) continue;
    if (it->Skip > 0) {
      --it->Skip;
      continue;
    }
    const int error = it->Error;
    if (error == 0) limit = std::min(limit, it->Limit);
    if (it->Times > 0 && --it->Times == 0) faults_.erase(it);
    return -error;
  }
  return 0;
}

std::string FaultHost::PathOf(int fd) const {
  for (const auto& [open_fd, path] : open_paths_) {
    if (open_fd == fd) return path;
  }
  return std::string();
}

std::string FaultHost::PathAt(int directory, const std::string& name) const {
  if (directory == kAtWorkingDirectory || (!name.empty() && name[0] == '/')) return name;
  const std::string base = PathOf(directory);
  // A directory's own "." is the directory: a descriptor of its own for it.
  if (name.empty() || (name == "." && !base.empty())) return base;
  return base.empty() || base == "/" ? base + name : base + "/" + name;
}

void FaultHost::Opened(int fd, const std::string& path) {
  if (fd < 0) return;
  // A number that a close outside the seam let go may come back.
  std::erase_if(open_paths_, [fd](const auto& entry) { return entry.first == fd; });
  open_paths_.emplace_back(fd, path);
}

int FaultHost::OpenAt(int directory, const std::string& name, int flags, int mode) {
  const std::string path = PathAt(directory, name);
  if (int planned = Planned(HostCall::Open, path)) return planned;
  const int fd = below_.OpenAt(directory, name, flags, mode);
  Opened(fd, path);
  return fd;
}

int FaultHost::OpenRegularAt(int directory, const std::string& name, int flags) {
  if (!open_regular_) return -ENOSYS;
  const std::string path = PathAt(directory, name);
  if (int planned = Planned(HostCall::Open, path)) return planned;
  const int fd = below_.OpenRegularAt(directory, name, flags);
  Opened(fd, path);
  return fd;
}

int FaultHost::Reopen(int fd, int flags) {
  const std::string path = PathOf(fd);
  if (int planned = Planned(HostCall::Open, path)) return planned;
  const int reopened = below_.Reopen(fd, flags);
  Opened(reopened, path);
  return reopened;
}

long FaultHost::Read(int fd, void* buffer, std::size_t size) {
  if (int planned = Planned(HostCall::Read, PathOf(fd), size)) return planned;
  return below_.Read(fd, buffer, size);
}

long FaultHost::ReadAt(int fd, void* buffer, std::size_t size, long offset) {
  if (int planned = Planned(HostCall::Read, PathOf(fd), size)) return planned;
  return below_.ReadAt(fd, buffer, size, offset);
}

long FaultHost::Write(int fd, const void* buffer, std::size_t size) {
  if (int planned = Planned(HostCall::Write, PathOf(fd), size)) return planned;
  if (fd == STDOUT_FILENO) {
    // Kept for the test to inspect instead of cluttering its output.
    stdout_.append(static_cast<const char*>(buffer), size);
    return static_cast<long>(size);
  }
  return below_.Write(fd, buffer, size);
}

long FaultHost::CopyRange(int from, long offset, int to, std::size_t size) {
  if (int planned = Planned(HostCall::Copy, PathOf(to), size)) return planned;
  return below_.CopyRange(from, offset, to, size);
}

long FaultHost::Seek(int fd, long offset, int whence) {
  if (int planned = Planned(HostCall::Seek, PathOf(fd))) return planned;
  return below_.Seek(fd, offset, whence);
}

int FaultHost::Truncate(int fd, long length) {
  if (int planned = Planned(HostCall::Truncate, PathOf(fd))) return planned;
  return below_.Truncate(fd, length);
}

int FaultHost::Close(int fd) {
  const std::string path = PathOf(fd);
  std::erase_if(open_paths_, [fd](const auto& entry) { return entry.first == fd; });
  // The descriptor is released even when the close reports a failure, as the
  // real close(2) does.
  const int real = below_.Close(fd);
  if (int planned = Planned(HostCall::Close, path)) return planned;
  return real;
}

int FaultHost::ReserveSpace(int fd, long offset, long length) {
  if (int planned = Planned(HostCall::Reserve, PathOf(fd))) return planned;
  return below_.ReserveSpace(fd, offset, length);
}

int FaultHost::SyncData(int fd) {
  if (int planned = Planned(HostCall::Sync, PathOf(fd))) return planned;
  return below_.SyncData(fd);
}

int FaultHost::StartWriteback(int fd, long offset, long length) {
  if (int planned = Planned(HostCall::Sync, PathOf(fd))) return planned;
  return below_.StartWriteback(fd, offset, length);
}

int FaultHost::SyncDirectory(int directory) {
  if (int planned = Planned(HostCall::Sync, PathAt(directory, ""))) return planned;
  return below_.SyncDirectory(directory);
}

void FaultHost::HoldSignals() {
  signals_held_ = true;
  below_.HoldSignals();
}

void FaultHost::ReleaseSignals() {
  signals_held_ = false;
  below_.ReleaseSignals();
}

int FaultHost::TryLock(int fd) {
  if (int planned = Planned(HostCall::Lock, PathOf(fd))) return planned;
  return below_.TryLock(fd);
}

void FaultHost::Pause(int milliseconds) {
  // A fixed clock stands still while the run waits: move it on instead.
  if (now_) {
    *now_ += (milliseconds + 999) / 1000;
    return;
  }
  below_.Pause(milliseconds);
}

int FaultHost::UnlinkAt(int directory, const std::string& name) {
  if (int planned = Planned(HostCall::Unlink, PathAt(directory, name))) return planned;
  return below_.UnlinkAt(directory, name);
}

int FaultHost::UnlinkAtForExit(int directory, const char* name) {
  if (int planned = Planned(HostCall::Unlink, PathAt(directory, name))) return planned;
  return below_.UnlinkAtForExit(directory, name);
}

int FaultHost::RenameAt(int fromDirectory, const std::string& from, int toDirectory,
                        const std::string& to) {
  if (int planned = Planned(HostCall::Rename, PathAt(fromDirectory, from))) return planned;
  return below_.RenameAt(fromDirectory, from, toDirectory, to);
}

int FaultHost::ChangeMode(int fd, std::uint32_t permissions) {
  if (int planned = Planned(HostCall::ChangeMode, PathOf(fd))) return planned;
  return below_.ChangeMode(fd, permissions);
}

int FaultHost::StatAt(int directory, const std::string& name, HostFileInfo& info, bool follow) {
  if (int planned = Planned(HostCall::Stat, PathAt(directory, name))) return planned;
  return below_.StatAt(directory, name, info, follow);
}

int FaultHost::ReadLink(int fd, std::string& target) {
  if (int planned = Planned(HostCall::ReadLink, PathOf(fd))) return planned;
  return below_.ReadLink(fd, target);
}

int FaultHost::StatOpen(int fd, HostFileInfo& info) {
  if (int planned = Planned(HostCall::Stat, PathOf(fd))) return planned;
  return below_.StatOpen(fd, info);
}

int FaultHost::ListNamesAt(int directory, std::string& names) {
  if (int planned = Planned(HostCall::ListNames, PathAt(directory, ""))) return planned;
  return below_.ListNamesAt(directory, names);
}

std::string FaultHost::CurrentDirectory() { return below_.CurrentDirectory(); }

std::int64_t FaultHost::Now() { return now_ ? *now_ : below_.Now(); }

bool FaultHost::BreakDownTime(std::int64_t time, std::tm& parts) {
  if (!zone_offset_) return below_.BreakDownTime(time, parts);
  const std::time_t local = static_cast<std::time_t>(time + *zone_offset_);
  return gmtime_r(&local, &parts) != nullptr;
}

std::string FaultHost::ExecutablePath() {
  return executable_path_ ? *executable_path_ : below_.ExecutablePath();
}

long FaultHost::ProcessId() { return below_.ProcessId(); }

std::uint32_t FaultHost::EffectiveUser() {
  return effective_user_ ? *effective_user_ : below_.EffectiveUser();
}

bool FaultHost::ProcessExists(long pid) { return below_.ProcessExists(pid); }

std::uint64_t FaultHost::RandomNumber() { return below_.RandomNumber(); }

bool FaultHost::IsTerminal(int fd) { return terminal_ ? *terminal_ : below_.IsTerminal(fd); }

int FaultHost::RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                          int input, int output, const std::string& pathPrefix) {
  std::string command = program;
  for (std::size_t i = 1; i < arguments.size(); ++i) command += " " + arguments[i];
  commands_.push_back(command);
  if (int planned = Planned(HostCall::RunProgram, command)) return planned;
  return below_.RunProgram(program, arguments, input, output, pathPrefix);
}

}  // namespace qp::test
