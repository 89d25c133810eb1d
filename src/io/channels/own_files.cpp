#include "io/channels/own_files.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels_internal.h"
#include "io/files/access.h"
#include "io/files/lookup.h"
#include "io/files/names.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {
namespace {

// The run writes three files aside; a few more slots cost nothing.
constexpr std::size_t kAsideLimit = 8;
// The longest name of one part that a Linux file system takes.
constexpr std::size_t kNameLimit = 256;
// Exclusive creates tried under new random names before giving up: only
// someone who can foretell the names could make them all fail.
constexpr int kAsideTries = 16;
constexpr std::string_view kAsidePrefix = ".quillpost-";

// One file written aside. The exit path reads Pending, Directory and
// AsideName only, from a signal handler: fixed storage, filled before
// Pending is set.
struct AsideFile {
  volatile std::sig_atomic_t Pending = 0;
  int Directory = kAtWorkingDirectory;  ///< where it and its target lie
  char AsideName[kNameLimit] = {};
  int DirectoryFd = -1;    ///< Directory when the run opened it, to close
  std::string TargetName;  ///< the name in Directory it is put in place of
  std::string Name;        ///< the normalised name it was begun for
  std::string GivenName;   ///< that name as the caller wrote it
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  int KeptId = -1;  ///< the channel layer's held file, while it is open
};

std::array<AsideFile, kAsideLimit> g_aside;
std::size_t g_aside_used = 0;  // slots 0..used-1, in the order they were begun

// A work file the run made, by the file it is.
struct OwnFile {
  std::string Name;  ///< normalised
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  int OpenFd = -1;  ///< kept open by MakeOwnFile until a channel takes it
};

std::vector<OwnFile> g_own;

bool IsFile(const HostFileInfo& info, std::uint64_t device, std::uint64_t inode) {
  return info.Device == device && info.Inode == inode;
}

// Forgets the own files that `which` picks, closing what is held of them.
template <typename Which>
void ForgetOwn(Which which) {
  for (OwnFile& own : g_own) {
    if (which(own) && own.OpenFd >= 0) CurrentHost().Close(std::exchange(own.OpenFd, -1));
  }
  std::erase_if(g_own, which);
}

// Makes `name` anew, exclusively, and remembers the file it made.
OpenedFile MakeFresh(std::string_view name, int access) {
  const DosName parsed = ParseFileName(name);
  const OpenedFile made = MakeOwnFile(name, parsed, access, FilesOpenOnChannels());
  ForgetOwn([&](const OwnFile& own) { return own.Name == parsed.FullName; });
  OwnFile& own = g_own.emplace_back();
  own.Name = parsed.FullName;
  own.Device = made.Info.Device;
  own.Inode = made.Info.Inode;
  return made;
}

OwnFile* FindOwn(const DosName& parsed) {
  for (OwnFile& own : g_own) {
    if (own.Name == parsed.FullName) return &own;
  }
  return nullptr;
}

// Opens the run's own file `name` again by its name, when that is still the
// file it made; the caller's descriptor.
OpenedFile OpenOwnByName(std::string_view name, const DosName& parsed, const OwnFile* own) {
  if (own == nullptr) RaiseFileFailure(FailureCode::FileNotFound, name, ENOENT);
  return OpenOwnFileAgain(name, parsed, FileKey{own->Device, own->Inode});
}

// A name beside the target that no directory search lists (a leading dot),
// that no other run or conference uses (the process id and the file's
// name), and that no one can foretell (a random part).
std::string AsideNameFor(Host& host, const std::string& target) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  std::uint64_t random = host.RandomNumber();
  std::string part;
  for (int i = 0; i < 12; ++i, random >>= 5) part += kDigits[random & 31];
  return std::string(kAsidePrefix) + std::to_string(host.ProcessId()) + "-" + part + "-" + target;
}

// The process id of an aside name made for `target`, by this form or by
// the one without a random part; 0 when `entry` is no such name.
long AsideOwner(std::string_view entry, const std::string& target) {
  if (!entry.starts_with(kAsidePrefix)) return 0;
  std::size_t end = kAsidePrefix.size();
  long pid = 0;
  while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9' && pid < 100000000) {
    pid = pid * 10 + (entry[end++] - '0');
  }
  if (end == kAsidePrefix.size() || end >= entry.size() || entry[end] != '-') return 0;
  std::string_view rest = entry.substr(end + 1);
  if (rest == target) return pid;
  if (rest.size() == 13 + target.size() && rest[12] == '-' && rest.substr(13) == target) return pid;
  return 0;
}

// Removes what runs that ended without cleaning up (killed outright) left
// written aside for `target`: a process id that no process has any more.
// Best effort: a file that stays is only clutter, hidden from every search.
void RemoveStaleAsideFiles(Host& host, FoundName& target) {
  int rc = 0;
  std::vector<std::string> stale;
  {
    // Let go before the removals, which the kept listing then takes in place.
    const auto names = ListingOf(target, rc);
    if (names == nullptr) return;
    for (std::size_t at = 0; at < names->size(); at = names->find('\0', at) + 1) {
      const std::string entry(names->c_str() + at);
      const long pid = AsideOwner(entry, target.Name);
      if (pid == 0 || pid == host.ProcessId() || host.ProcessExists(pid)) continue;
      stale.push_back(entry);
    }
  }
  for (const std::string& entry : stale) RemoveName(target.At, entry);
}

AsideFile* FindAside(const std::string& name) {
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    if (g_aside[i].Name == name) return &g_aside[i];
  }
  return nullptr;
}

// The file begun for `name`: the same text as it was begun by names the same
// file, since the working directory stays, with no need to normalise it again.
AsideFile* FindAsideByGivenName(std::string_view name) {
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    if (g_aside[i].Pending && g_aside[i].GivenName == name) return &g_aside[i];
  }
  return FindAside(NormalisedFileName(name));
}

void SetPending(AsideFile& file, bool pending) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file.Pending = pending ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void ForgetAsideFiles() {
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    SetPending(g_aside[i], false);
    g_aside[i].Directory = kAtWorkingDirectory;
    // Plain descriptors, not held ones: these records outlive the host seam
    // at exit, and the system closes what is left then.
    if (g_aside[i].KeptId >= 0) DropKeptFile(g_aside[i].KeptId);
    g_aside[i].KeptId = -1;
    if (g_aside[i].DirectoryFd >= 0) CurrentHost().Close(g_aside[i].DirectoryFd);
    g_aside[i].DirectoryFd = -1;
    g_aside[i].TargetName.clear();
    g_aside[i].Name.clear();
    g_aside[i].GivenName.clear();
  }
  g_aside_used = 0;
}

}  // namespace

void OpenFreshChannel(int number, std::string_view name) {
  OpenChannelOnFile(number, name, MakeFresh(name, O_WRONLY), ChannelMode::Output);
}

int MakeOwnFile(std::string_view name) {
  const OpenedFile made = MakeFresh(name, O_RDWR);
  g_own.back().OpenFd = made.Fd;
  return made.Fd;
}

int OpenOwnFileForReading(std::string_view name) {
  const DosName parsed = ParseFileName(name);
  return OpenOwnByName(name, parsed, FindOwn(parsed)).Fd;
}

void OpenOwnChannel(int number, std::string_view name) {
  const DosName parsed = ParseFileName(name);
  OwnFile* own = FindOwn(parsed);
  if (own != nullptr && own->OpenFd >= 0) {
    Host& host = CurrentHost();
    OpenedFile opened;
    opened.Fd = std::exchange(own->OpenFd, -1);
    opened.Found = true;
    const long at = host.Seek(opened.Fd, 0, SEEK_SET);
    const int rc = at < 0 ? static_cast<int>(at) : host.StatOpen(opened.Fd, opened.Info);
    if (rc < 0) {
      host.Close(opened.Fd);
      RaiseHostFailure(HostAction::OwnFile, name, -rc);
    }
    OpenChannelOnFile(number, name, opened, ChannelMode::Input);
    return;
  }
  OpenChannelOnFile(number, name, OpenOwnByName(name, parsed, own), ChannelMode::Input);
}

void DeleteOwnFile(std::string_view name) {
  const DosName parsed = ParseFileName(name);
  OwnFile* own = FindOwn(parsed);
  const FileKey key = own != nullptr ? FileKey{own->Device, own->Inode} : FileKey{};
  if (RemoveOwnFile(name, parsed, own != nullptr ? &key : nullptr, FilesOpenOnChannels())) {
    ForgetOwn([own](const OwnFile& kept) { return &kept == own; });
  }
}

void DiscardOwnFile(std::string_view name) {
  try {
    DeleteOwnFile(name);
  } catch (const Failure&) {
    // Left for the next run, which removes it before it makes the name anew.
  }
}

void OpenAsideChannel(int number, std::string_view name, ChannelMode mode) {
  if (mode != ChannelMode::Output) {
    // Going on with a file begun needs no look-up: its name tells which.
    // The file begun is held open: its name is never looked up again.
    AsideFile* file = FindAsideByGivenName(name);
    if (file == nullptr || !file->Pending || file->KeptId < 0)
      RaiseFileFailure(FailureCode::FileNotFound, name, ENOENT);
    ResumeKeptChannel(number, name, file->KeptId);
    return;
  }

  const DosName parsed = ParseFileName(name);
  Host& host = CurrentHost();
  ReplacedFile replaced = FindToReplace(name, parsed, FilesOpenOnChannels());
  FoundName& target = replaced.Target;
  const int permissions = replaced.KeptPermissions;

  AsideFile* file = FindAside(parsed.FullName);
  if (file != nullptr) {
    if (file->KeptId >= 0) DropKeptFile(std::exchange(file->KeptId, -1));
    // Removed before it is forgotten: a signal in between still finds it pending.
    if (file->Pending) RemoveName(file->Directory, file->AsideName);
    SetPending(*file, false);
  } else {
    if (g_aside_used == kAsideLimit) RaiseFileFailure(FailureCode::TooManyFiles, name, EMFILE);
    file = &g_aside[g_aside_used++];
    file->Name = parsed.FullName;
  }
  RemoveStaleAsideFiles(host, target);

  if (file->DirectoryFd >= 0) host.Close(file->DirectoryFd);
  file->DirectoryFd = target.Directory.HandOver();
  file->Directory = target.At;
  file->TargetName = target.Name;
  FoundName aside;
  aside.At = target.At;
  aside.DirectoryInfo = target.DirectoryInfo;
  aside.DirectoryKnown = target.DirectoryKnown;
  aside.NameMatched = true;
  int rc = -EEXIST;
  OpenedFile made;
  for (int attempt = 0; attempt < kAsideTries && rc == -EEXIST; ++attempt) {
    aside.Name = AsideNameFor(host, target.Name);
    if (aside.Name.size() >= kNameLimit)
      RaiseFileFailure(FailureCode::BadFileName, name, ENAMETOOLONG);
    // Named and pending before it exists: a signal that ends the run from
    // the moment it is made finds it, and removes it.
    std::memcpy(file->AsideName, aside.Name.c_str(), aside.Name.size() + 1);
    SetPending(*file, true);
    // Readable as well: a later writer copies the article body from it.
    rc = CreateFoundFile(aside, O_RDWR, kSharedFileMode, made);
    if (rc < 0) SetPending(*file, false);
  }
  if (rc < 0) RaiseHostFailure(HostAction::OwnFile, name, -rc);
  file->Device = made.Info.Device;
  file->Inode = made.Info.Inode;
  file->GivenName = name;
  if (permissions >= 0) {
    if (const int changed = host.ChangeMode(made.Fd, static_cast<std::uint32_t>(permissions));
        changed < 0) {
      host.Close(made.Fd);
      RaiseHostFailure(HostAction::OwnFile, name, -changed);
    }
  }
  // Held open from here to the rename, and written in large blocks: no one
  // sees a file written aside before it is put in place, so the points at
  // which its bytes reach the disk change nothing anyone can observe.
  file->KeptId = OpenKeptChannel(number, name, made);
}

void PutAsideFilesInPlace() {
  Host& host = CurrentHost();
  // Every file on the disk before any of them replaces a news file: a failed
  // write or sync (a full disk may show only now) leaves the old ones all.
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    AsideFile& file = g_aside[i];
    if (file.Pending && file.KeptId >= 0) FinishKeptFile(std::exchange(file.KeptId, -1));
  }
  // A signal that comes during the renames acts after them, so that a run
  // puts all of its files in place or none; a failure lets it through again.
  struct SignalsHeldBack {
    Host& Signals;
    explicit SignalsHeldBack(Host& host) : Signals(host) { Signals.HoldSignals(); }
    ~SignalsHeldBack() { Signals.ReleaseSignals(); }
  } held_back(host);
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    AsideFile& file = g_aside[i];
    if (!file.Pending) continue;
    // Only the file the run wrote is put in place of the news file.
    HostFileInfo info;
    if (const int rc = host.StatAt(file.Directory, file.AsideName, info, false);
        rc < 0 || !IsFile(info, file.Device, file.Inode)) {
      if (rc < 0) RaiseHostFailure(HostAction::OwnFile, file.GivenName, -rc);
      RaiseFileFailure(FailureCode::PermissionDenied, file.GivenName, kReplacedMeanwhile);
    }
    if (const int rc = RenameName(file.Directory, file.AsideName, file.TargetName); rc < 0) {
      RaiseHostFailure(HostAction::OwnFile, file.GivenName, -rc);
    }
    SetPending(file, false);
    // Whoever may write the directory could have swapped another entry in
    // under the aside name after the check: what the rename put in place
    // is checked in the same directory, and a run that published another's
    // file fails naming it.
    if (const int rc = host.StatAt(file.Directory, file.TargetName, info, false);
        rc < 0 || !IsFile(info, file.Device, file.Inode)) {
      RaiseFileFailure(FailureCode::PermissionDenied, file.GivenName, kReplacedMeanwhile);
    }
  }
  // The renames on the disk too, each directory once.
  std::vector<HostFileInfo> synced;
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    const AsideFile& file = g_aside[i];
    HostFileInfo directory;
    int rc = host.StatAt(file.Directory, "", directory, false);
    if (rc == 0 && std::ranges::any_of(synced, [&](const HostFileInfo& done) {
          return IsFile(done, directory.Device, directory.Inode);
        })) {
      continue;
    }
    if (rc == 0) rc = host.SyncDirectory(file.Directory);
    if (rc < 0) RaiseHostFailure(HostAction::OwnFile, file.GivenName, -rc);
    synced.push_back(directory);
  }
  ForgetAsideFiles();
}

void DiscardAsideFiles() {
  for (std::size_t i = 0; i < g_aside_used; ++i) {
    if (g_aside[i].KeptId >= 0) DropKeptFile(std::exchange(g_aside[i].KeptId, -1));
    if (g_aside[i].Pending) RemoveName(g_aside[i].Directory, g_aside[i].AsideName);
  }
  ForgetAsideFiles();
}

void DiscardAsideFilesForExit() {
  Host& host = CurrentHost();
  for (AsideFile& file : g_aside) {
    if (!file.Pending) continue;
    host.UnlinkAtForExit(file.Directory, file.AsideName);
    file.Pending = 0;
  }
}

}  // namespace qp
