#include "support/fault_host.h"

#include <unistd.h>

#include <algorithm>

namespace qp::test {

FaultHost::FaultHost() = default;

FaultHost::~FaultHost() = default;

int FaultHost::Planned(HostCall call, const std::string& path) {
  std::size_t unlimited = static_cast<std::size_t>(-1);
  return Planned(call, path, unlimited);
}

int FaultHost::Planned(HostCall call, const std::string& path, std::size_t& limit) {
  ++call_count_;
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

int FaultHost::Open(const std::string& path, int flags, int mode) {
  if (int planned = Planned(HostCall::Open, path)) return planned;
  const int fd = RealHost().Open(path, flags, mode);
  if (fd >= 0) open_paths_.emplace_back(fd, path);
  return fd;
}

long FaultHost::Read(int fd, void* buffer, std::size_t size) {
  if (int planned = Planned(HostCall::Read, PathOf(fd), size)) return planned;
  return RealHost().Read(fd, buffer, size);
}

long FaultHost::ReadAt(int fd, void* buffer, std::size_t size, long offset) {
  if (int planned = Planned(HostCall::Read, PathOf(fd), size)) return planned;
  return RealHost().ReadAt(fd, buffer, size, offset);
}

long FaultHost::Write(int fd, const void* buffer, std::size_t size) {
  if (int planned = Planned(HostCall::Write, PathOf(fd), size)) return planned;
  if (fd == STDOUT_FILENO) {
    // Kept for the test to inspect instead of cluttering its output.
    stdout_.append(static_cast<const char*>(buffer), size);
    return static_cast<long>(size);
  }
  return RealHost().Write(fd, buffer, size);
}

long FaultHost::Seek(int fd, long offset, int whence) {
  if (int planned = Planned(HostCall::Seek, PathOf(fd))) return planned;
  return RealHost().Seek(fd, offset, whence);
}

int FaultHost::Truncate(int fd, long length) {
  if (int planned = Planned(HostCall::Truncate, PathOf(fd))) return planned;
  return RealHost().Truncate(fd, length);
}

int FaultHost::Close(int fd) {
  const std::string path = PathOf(fd);
  std::erase_if(open_paths_, [fd](const auto& entry) { return entry.first == fd; });
  // The descriptor is released even when the close reports a failure, as the
  // real close(2) does.
  const int real = RealHost().Close(fd);
  if (int planned = Planned(HostCall::Close, path)) return planned;
  return real;
}

int FaultHost::LockExclusive(int fd, bool wait) {
  // A waiting call stands for the wait that ends once the holder has gone.
  if (!wait) {
    if (int planned = Planned(HostCall::LockExclusive, PathOf(fd))) return planned;
  }
  return RealHost().LockExclusive(fd, wait);
}

int FaultHost::Unlink(const std::string& path) {
  if (int planned = Planned(HostCall::Unlink, path)) return planned;
  return RealHost().Unlink(path);
}

int FaultHost::UnlinkForExit(const char* path) {
  if (int planned = Planned(HostCall::Unlink, path)) return planned;
  return RealHost().UnlinkForExit(path);
}

int FaultHost::Rename(const std::string& from, const std::string& to) {
  if (int planned = Planned(HostCall::Rename, from)) return planned;
  return RealHost().Rename(from, to);
}

int FaultHost::ChangeMode(int fd, std::uint32_t permissions) {
  if (int planned = Planned(HostCall::ChangeMode, PathOf(fd))) return planned;
  return RealHost().ChangeMode(fd, permissions);
}

int FaultHost::LinkStat(const std::string& path, HostFileInfo& info) {
  if (int planned = Planned(HostCall::LinkStat, path)) return planned;
  return RealHost().LinkStat(path, info);
}

int FaultHost::ResolvePath(const std::string& path, std::string& resolved) {
  if (int planned = Planned(HostCall::ResolvePath, path)) return planned;
  return RealHost().ResolvePath(path, resolved);
}

int FaultHost::Stat(const std::string& path, HostFileInfo& info) {
  if (int planned = Planned(HostCall::Stat, path)) return planned;
  return RealHost().Stat(path, info);
}

int FaultHost::StatOpen(int fd, HostFileInfo& info) {
  if (int planned = Planned(HostCall::Stat, PathOf(fd))) return planned;
  return RealHost().StatOpen(fd, info);
}

int FaultHost::ListNames(const std::string& path, std::string& names) {
  if (int planned = Planned(HostCall::ListNames, path)) return planned;
  return RealHost().ListNames(path, names);
}

std::string FaultHost::CurrentDirectory() { return RealHost().CurrentDirectory(); }

std::int64_t FaultHost::Now() { return now_ ? *now_ : RealHost().Now(); }

bool FaultHost::BreakDownTime(std::int64_t time, std::tm& parts) {
  if (!zone_offset_) return RealHost().BreakDownTime(time, parts);
  const std::time_t local = static_cast<std::time_t>(time + *zone_offset_);
  return gmtime_r(&local, &parts) != nullptr;
}

std::string FaultHost::ExecutablePath() {
  return executable_path_ ? *executable_path_ : RealHost().ExecutablePath();
}

long FaultHost::ProcessId() { return RealHost().ProcessId(); }

bool FaultHost::ProcessExists(long pid) { return RealHost().ProcessExists(pid); }

bool FaultHost::IsTerminal(int fd) { return terminal_ ? *terminal_ : RealHost().IsTerminal(fd); }

int FaultHost::RunShell(const std::string& command, const std::string& pathPrefix) {
  commands_.push_back(command);
  if (int planned = Planned(HostCall::RunShell, command)) return planned;
  return RealHost().RunShell(command, pathPrefix);
}

}  // namespace qp::test
