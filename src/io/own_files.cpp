#include "io/own_files.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "io/channels_internal.h"
#include "io/failure.h"
#include "io/host.h"
#include "io/names.h"

namespace qp {
namespace {

// The run writes three files aside; a few more slots cost nothing.
constexpr std::size_t kAsideLimit = 8;
constexpr std::size_t kPathLimit = 4096;

// One file written aside. The exit path reads Pending and AsidePath only,
// from a signal handler: fixed storage, filled before Pending is set.
struct AsideFile {
  volatile std::sig_atomic_t Pending = 0;
  char AsidePath[kPathLimit] = {};
  std::string Target;  ///< the host path the file is put in place of
  std::string Name;    ///< the normalised name it was begun for
};

std::array<AsideFile, kAsideLimit> g_aside;
std::size_t g_aside_used = 0;  // slots 0..used-1, in the order they were begun

// The failure code of a host error met while removing, renaming or looking
// at one of these files.
int HostFailure(int error) {
  switch (error) {
    case ENOENT:
      return 53;
    case ENOTDIR:
      return 76;
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case ELOOP:
    case EEXIST:
      return 70;
    case ENOSPC:
    case EDQUOT:
      return 61;
    case EMFILE:
    case ENFILE:
      return 67;
    case ENAMETOOLONG:
      return 64;
    case EIO:
      return 57;
    default:
      return 75;
  }
}

void RemoveIfThere(Host& host, const std::string& path) {
  const int rc = host.Unlink(path);
  if (rc < 0 && rc != -ENOENT) RaiseFailure(HostFailure(-rc));
}

// The host path of the file that `hostPath` reaches, and that file's
// permission bits (-1 when there is no file yet). A link is followed only
// to a file of the link's owner.
std::string FindTarget(Host& host, std::string_view name, const std::string& hostPath,
                       int& permissions) {
  HostFileInfo info;
  const int found = host.LinkStat(hostPath, info);
  permissions = -1;
  if (found == -ENOENT) return hostPath;
  if (found < 0) RaiseFileFailure(HostFailure(-found), name, -found);
  std::string target = hostPath;
  if (info.IsLink) {
    HostFileInfo reached;
    // A link to no file has no owner to match: it is not followed to make one.
    if (host.Stat(hostPath, reached) < 0 || reached.Owner != info.Owner) {
      RaiseFileFailure(70, name, EACCES);
    }
    if (const int rc = host.ResolvePath(hostPath, target); rc < 0) {
      RaiseFileFailure(HostFailure(-rc), name, -rc);
    }
    info = reached;
  }
  if (FileIsOpenOnChannel(info.Device, info.Inode)) RaiseFileFailure(55, name, 0);
  // A clear owner-write bit makes a file read-only for everyone, root too.
  if (!info.IsRegular) RaiseFileFailure(75, name, NotARegularFile);
  if (!info.OwnerWritable) RaiseFileFailure(75, name, EACCES);
  permissions = static_cast<int>(info.Permissions);
  return target;
}

// A name beside `target` that no directory search lists (a leading dot) and
// that no other run or conference uses (the process id and the file's name).
std::string AsidePathFor(Host& host, const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + ".quillpost-" + std::to_string(host.ProcessId()) + "-" + base;
}

// Removes what runs that ended without cleaning up (killed outright) left
// written aside for `target`: a process id that no process has any more.
// Best effort: a file that stays is only clutter, hidden from every search.
void RemoveStaleAsideFiles(Host& host, const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  constexpr std::string_view kPrefix = ".quillpost-";
  std::string names;
  if (host.ListNames(directory, names) < 0) return;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string_view entry(names.c_str() + at);
    if (!entry.starts_with(kPrefix)) continue;
    std::size_t end = kPrefix.size();
    long pid = 0;
    while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9' && pid < 100000000) {
      pid = pid * 10 + (entry[end++] - '0');
    }
    if (end == kPrefix.size() || end >= entry.size() || entry[end] != '-') continue;
    if (entry.substr(end + 1) != base || pid == host.ProcessId() || host.ProcessExists(pid)) {
      continue;
    }
    host.Unlink(JoinHostPath(slash == std::string::npos ? "" : directory, std::string(entry)));
  }
}

AsideFile* FindAside(const std::string& name) {
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    if (g_aside[i].Name == name) return &g_aside[i];
  }
  return nullptr;
}

void SetPending(AsideFile& file, bool pending) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.Pending = pending ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ForgetAsideFiles() {
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    SetPending(g_aside[i], false);
    g_aside[i].Target.clear();
    g_aside[i].Name.clear();
  }
  g_aside_used = 0;
}

}  // namespace

void OpenFreshChannel(int number, std::string_view name) {
  const ResolvedName resolved = ResolveFileName(name, true);
  if (!resolved.DirectoryFound) RaiseFileFailure(76, name, ENOENT);
  Host& host = CurrentHost();
  std::string names;
  if (const int rc = host.ListNames(resolved.HostDirectory, names); rc < 0) {
    RaiseFileFailure(HostFailure(-rc), name, -rc);
  }
  // The listing is one block of names, each ended by a NUL.
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string entry(names.c_str() + at);
    if (!SameIgnoringCase(entry, resolved.LastPart)) continue;
    const std::string path = JoinHostPath(resolved.HostDirectory, entry);
    HostFileInfo info;
    if (host.LinkStat(path, info) == 0 && FileIsOpenOnChannel(info.Device, info.Inode)) {
      RaiseFileFailure(55, name, 0);
    }
    RemoveIfThere(host, path);
  }
  OpenOwnChannel(number, name, resolved.HostPath, ChannelMode::Output, -1);
}

void OpenAsideChannel(int number, std::string_view name, ChannelMode mode) {
  if (mode != ChannelMode::Output) {
    // Going on with a file begun needs no look-up: its name tells which.
    AsideFile* file = FindAside(NormalisedFileName(name));
    if (file == nullptr || !file->Pending) RaiseFileFailure(53, name, ENOENT);
    OpenOwnChannel(number, name, file->AsidePath, mode, -1);
    return;
  }

  const ResolvedName resolved = ResolveFileName(name);
  if (!resolved.DirectoryFound) RaiseFileFailure(76, name, ENOENT);
  Host& host = CurrentHost();
  int permissions = -1;
  const std::string target = FindTarget(host, name, resolved.HostPath, permissions);
  const std::string aside = AsidePathFor(host, target);
  if (aside.size() >= kPathLimit) RaiseFailure(64);

  AsideFile* file = FindAside(resolved.FullName);
  if (file != nullptr) {
    SetPending(*file, false);
    RemoveIfThere(host, file->AsidePath);
  } else {
    if (g_aside_used == kAsideLimit) RaiseFailure(67);
    file = &g_aside[g_aside_used++];
    file->Name = resolved.FullName;
  }
  std::memcpy(file->AsidePath, aside.c_str(), aside.size() + 1);
  file->Target = target;
  // Something left under this name by an earlier run of the same process id.
  RemoveIfThere(host, aside);
  RemoveStaleAsideFiles(host, target);
  SetPending(*file, true);
  OpenOwnChannel(number, name, aside, ChannelMode::Output, permissions);
}

void PutAsideFilesInPlace() {
  Host& host = CurrentHost();
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    AsideFile& file = g_aside[i];
    if (!file.Pending) continue;
    if (const int rc = host.Rename(file.AsidePath, file.Target); rc < 0) {
      RaiseFailure(HostFailure(-rc));
    }
    SetPending(file, false);
  }
  ForgetAsideFiles();
}

void DiscardAsideFiles() {
  Host& host = CurrentHost();
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    if (g_aside[i].Pending) host.Unlink(g_aside[i].AsidePath);
  }
  ForgetAsideFiles();
}

void DiscardAsideFilesForExit() {
  Host& host = CurrentHost();
  for (AsideFile& file : g_aside) {
    if (!file.Pending) continue;
    host.UnlinkForExit(file.AsidePath);
    file.Pending = 0;
  }
}

}  // namespace qp
