#include "support/memory_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qp::test {
namespace {

enum Kind { kDirectory, kRegular, kLink, kFifo, kDevice, kSocket };

// The device of the first host's files; each host after it is a device of its
// own, so that what a run keeps of one host's files (a listing stamped with
// device, inode and ctime) never passes for another's.
constexpr std::uint64_t kFirstMemoryDevice = 0x6d656d00;
std::uint64_t g_next_device = kFirstMemoryDevice;
// Links a look-up follows before it gives up, as Linux does.
constexpr int kMaxLinks = 40;

std::deque<std::string> SplitPath(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

using Holes = std::vector<std::pair<std::size_t, std::size_t>>;

// Takes [start, end) out of the holes: data were written there.
void FillHoles(Holes& holes, std::size_t start, std::size_t end) {
  Holes kept;
  for (const auto& [from, to] : holes) {
    if (to <= start || from >= end) {
      kept.emplace_back(from, to);
      continue;
    }
    if (from < start) kept.emplace_back(from, start);
    if (to > end) kept.emplace_back(end, to);
  }
  holes = std::move(kept);
}

// Makes [start, end), past every byte written so far, a hole.
void AddHole(Holes& holes, std::size_t start, std::size_t end) {
  if (start >= end) return;
  if (!holes.empty() && holes.back().second == start) {
    holes.back().second = end;
  } else {
    holes.emplace_back(start, end);
  }
}

}  // namespace

struct MemoryHost::Inode {
  int Kind = kRegular;
  std::uint64_t Number = 0;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint32_t Mode = 0;
  std::uint64_t LinkCount = 0;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  std::string Bytes;  // a regular file's data, a FIFO's unread bytes, a link's target
  // A regular file's holes: sorted, apart, [start, end) ranges of Bytes that
  // hold NULs no write put there (left by a seek past the end or a truncate
  // that extends the file) and take no space.
  std::vector<std::pair<std::size_t, std::size_t>> Holes;
  // A regular file's last hole, past Bytes, kept as its length alone: a
  // truncate may make a file of gigabytes (until a write behind them).
  std::size_t Tail = 0;
  // A regular file's room set aside past its end, up to here: a truncate
  // gives back what lies past the new end.
  std::size_t ReservedTo = 0;
  std::map<std::string, std::shared_ptr<Inode>> Entries;  // sorted: a stable listing
  std::weak_ptr<Inode> Parent;                            // a directory's
  int Readers = 0;                                        // a FIFO's
  const Description* LockedBy = nullptr;
};

namespace {

std::size_t FileSize(const MemoryHost::Inode& node) { return node.Bytes.size() + node.Tail; }

// Copies up to `size` bytes of a regular file from `at` to `into`, the NULs
// of its last hole too; how many.
std::size_t CopyOut(const MemoryHost::Inode& node, std::size_t at, char* into, std::size_t size) {
  if (at >= FileSize(node)) return 0;
  const std::size_t n = std::min(size, FileSize(node) - at);
  const std::size_t stored = at < node.Bytes.size() ? std::min(n, node.Bytes.size() - at) : 0;
  std::copy_n(node.Bytes.data() + at, stored, into);
  std::fill_n(into + stored, n - stored, '\0');
  return n;
}

// Writes `n` bytes at `at` into a regular file's data: what lies between its
// end and `at` becomes a hole, as on a disk.
// Each block that holds any data takes its whole size, the holes none, and
// so does each block of the room set aside past the end; as if its data and
// that room reached `reach` (0: as they are).
constexpr std::uint64_t kBlock = 4096;
std::uint64_t BlocksOf(const MemoryHost::Inode& node, std::size_t reach = 0) {
  std::uint64_t blocks = 0;
  std::uint64_t counted_to = 0;  // blocks below this one are counted
  auto count = [&](std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    blocks += (to - 1) / kBlock + 1 - std::max(from / kBlock, counted_to);
    counted_to = (to - 1) / kBlock + 1;
  };
  std::uint64_t data_from = 0;
  for (const auto& [from, to] : node.Holes) {
    count(data_from, from);
    data_from = to;
  }
  count(data_from, std::max(node.Bytes.size(), reach));
  count(std::max(FileSize(node), reach), std::max(node.ReservedTo, reach));
  return blocks;
}

void Store(MemoryHost::Inode& node, std::size_t at, const char* bytes, std::size_t n) {
  if (n == 0) return;
  const std::size_t size = FileSize(node);
  if (at > node.Bytes.size()) AddHole(node.Holes, node.Bytes.size(), at);
  if (node.Bytes.size() < at + n) node.Bytes.resize(at + n, '\0');
  std::copy_n(bytes, n, node.Bytes.data() + at);
  FillHoles(node.Holes, at, at + n);
  node.Tail = size > node.Bytes.size() ? size - node.Bytes.size() : 0;
}

// Cuts a regular file to `length` bytes, or extends it by a hole.
void Resize(MemoryHost::Inode& node, std::size_t length) {
  if (length >= node.Bytes.size()) {
    node.Tail = length - node.Bytes.size();
    return;
  }
  FillHoles(node.Holes, length, SIZE_MAX);
  node.Bytes.resize(length);
  node.Tail = 0;
}

}  // namespace

struct MemoryHost::Description {
  std::shared_ptr<Inode> Node;
  int Flags = 0;
  long Position = 0;
  std::string Path;
};

struct MemoryHost::Found {
  int Error = 0;
  std::shared_ptr<Inode> Node;    // what the path names; null when it names nothing
  std::shared_ptr<Inode> Parent;  // the directory that holds (or would hold) it
  std::string Name;               // its name there
  bool TrailingSlash = false;
};

namespace {

MemoryHost::Found Failed(int error) {
  MemoryHost::Found found;
  found.Error = error;
  return found;
}

// True while a test builds its tree, which needs no permission.
thread_local bool g_building = false;

class Building {
 public:
  Building() : before_(g_building) { g_building = true; }
  ~Building() { g_building = before_; }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;

 private:
  bool before_;
};

}  // namespace

MemoryHost::MemoryHost() : device_(g_next_device++) {
  root_ = NewInode(kDirectory, 0755);
  root_->Owner = root_->Group = 0;
  root_->LinkCount = 2;
  root_->Parent = root_;
  cwd_ = root_;
  Building building;
  const std::uint32_t user = user_;
  const std::uint32_t group = group_;
  user_ = group_ = 0;
  MakeDirectory("/tmp", 01777);
  MakeDirectory("/home", 0755);
  user_ = user;
  group_ = group;
  MakeDirectory("/home/user", 0755);
  ChangeDirectory("/home/user");
}

MemoryHost::~MemoryHost() {
  // Directories point up weakly, so the tree goes with its root; drop the
  // parent's own loop first.
  root_->Parent.reset();
}

std::shared_ptr<MemoryHost::Inode> MemoryHost::NewInode(int kind, std::uint32_t mode) {
  auto node = std::make_shared<Inode>();
  node->Kind = kind;
  node->Number = next_inode_++;
  node->Owner = user_;
  node->Group = group_;
  node->Mode = mode & 07777;
  node->ModifiedNs = node->ChangedNs = ++now_ns_;
  return node;
}

void MemoryHost::Touch(Inode& node, bool data) {
  // Every change gets a time of its own, so that a ctime tells changes apart.
  node.ChangedNs = ++now_ns_;
  if (data) node.ModifiedNs = node.ChangedNs;
}

bool MemoryHost::Allowed(const Inode& node, std::uint32_t want) const {
  if (g_building) return true;
  if (user_ == 0 || overrides_modes_) {
    // Root may do all but run a file that no one may run.
    return (want & 1) == 0 || node.Kind == kDirectory || (node.Mode & 0111) != 0;
  }
  std::uint32_t bits = node.Mode;
  if (node.Owner == user_) {
    bits >>= 6;
  } else if (node.Group == group_) {
    bits >>= 3;
  }
  return (bits & want) == want;
}

std::shared_ptr<MemoryHost::Inode> MemoryHost::Start(int directory, int& error) const {
  if (directory == kAtWorkingDirectory) return cwd_;
  const auto it = descriptors_.find(directory);
  if (it == descriptors_.end()) {
    error = -EBADF;
    return nullptr;
  }
  if (it->second->Node->Kind != kDirectory) {
    error = -ENOTDIR;
    return nullptr;
  }
  return it->second->Node;
}

MemoryHost::Found MemoryHost::Resolve(int directory, const std::string& path, Links links,
                                      bool beneath) const {
  Found found;
  if (path.empty()) {
    found.Error = -ENOENT;
    return found;
  }
  std::shared_ptr<Inode> current;
  if (path[0] == '/') {
    if (beneath) {
      found.Error = -EXDEV;
      return found;
    }
    current = root_;
  } else {
    current = Start(directory, found.Error);
    if (!current) return found;
  }
  found.TrailingSlash = path.back() == '/';
  std::deque<std::string> parts = SplitPath(path);
  int followed = 0;
  int depth = 0;
  found.Node = current;
  found.Name = ".";
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    if (current->Kind != kDirectory) return Failed(-ENOTDIR);
    if (!Allowed(*current, 1)) return Failed(-EACCES);
    if (part == "." || part == "..") {
      if (part == "..") {
        if (beneath && depth == 0) return Failed(-EXDEV);
        if (auto up = current->Parent.lock()) current = up;
        --depth;
      }
      found.Node = current;
      found.Parent = nullptr;
      found.Name = part;
      continue;
    }
    const auto it = current->Entries.find(part);
    if (it == current->Entries.end()) {
      if (!last) return Failed(-ENOENT);
      Found missing = Failed(-ENOENT);
      missing.Parent = current;
      missing.Name = part;
      missing.TrailingSlash = found.TrailingSlash;
      return missing;
    }
    const std::shared_ptr<Inode>& child = it->second;
    // A look-up that refuses links refuses the last part's too, as openat2 does.
    if (child->Kind == kLink && links == Links::Refuse) return Failed(-ELOOP);
    if (child->Kind == kLink && (!last || found.TrailingSlash || links == Links::Follow)) {
      if (++followed > kMaxLinks) return Failed(-ELOOP);
      std::deque<std::string> target = SplitPath(child->Bytes);
      parts.insert(parts.begin(), target.begin(), target.end());
      if (!child->Bytes.empty() && child->Bytes[0] == '/') current = root_;
      if (parts.empty()) {
        found.Node = current;
        found.Name = ".";
      }
      continue;
    }
    found.Node = child;
    found.Parent = current;
    found.Name = part;
    if (!last) {
      current = child;
      ++depth;
    }
  }
  if (found.TrailingSlash && found.Node->Kind != kDirectory) return Failed(-ENOTDIR);
  return found;
}

// ---------------------------------------------------------------- the tree

MemoryHost::Found MemoryHost::ResolveOrThrow(const std::string& path, bool follow) const {
  Building building;
  Found found = Resolve(kAtWorkingDirectory, path, follow ? Links::Follow : Links::KeepLast);
  if (found.Error != 0) throw std::runtime_error("memory host: no file " + path);
  return found;
}

void MemoryHost::AddEntry(const std::string& path, const std::shared_ptr<Inode>& node) {
  Building building;
  const Found found = Resolve(kAtWorkingDirectory, path, Links::KeepLast);
  if (found.Error != -ENOENT || !found.Parent) {
    throw std::runtime_error("memory host: cannot make " + path);
  }
  found.Parent->Entries[found.Name] = node;
  ++node->LinkCount;
  if (node->Kind == kDirectory) {
    node->Parent = found.Parent;
    ++node->LinkCount;  // its own "."
    ++found.Parent->LinkCount;
  }
  Touch(*found.Parent, true);
}

void MemoryHost::MakeDirectory(const std::string& path, std::uint32_t mode) {
  AddEntry(path, NewInode(kDirectory, mode));
}

void MemoryHost::WriteFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  Building building;
  // As a file written anew on a disk: the same inode, the new bytes.
  if (const Found found = Resolve(kAtWorkingDirectory, path, Links::Follow);
      found.Error == 0 && found.Node->Kind == kRegular) {
    found.Node->Bytes = bytes;
    found.Node->Holes.clear();
    found.Node->Tail = 0;
    found.Node->ReservedTo = 0;
    Touch(*found.Node, true);
    return;
  }
  auto node = NewInode(kRegular, mode);
  node->Bytes = bytes;
  AddEntry(path, node);
}

void MemoryHost::MakeLink(const std::string& target, const std::string& path) {
  auto node = NewInode(kLink, 0777);
  node->Bytes = target;
  AddEntry(path, node);
}

void MemoryHost::MakeFifo(const std::string& path, std::uint32_t mode) {
  AddEntry(path, NewInode(kFifo, mode));
}

void MemoryHost::MakeDevice(const std::string& path, std::uint32_t mode) {
  AddEntry(path, NewInode(kDevice, mode));
}

void MemoryHost::MakeSocket(const std::string& path, std::uint32_t mode) {
  AddEntry(path, NewInode(kSocket, mode));
}

void MemoryHost::MakeHardLink(const std::string& existing, const std::string& path) {
  const Found found = ResolveOrThrow(existing, false);
  if (found.Node->Kind == kDirectory) throw std::runtime_error("memory host: hard link to " + path);
  AddEntry(path, found.Node);
  Touch(*found.Node, false);
}

void MemoryHost::SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group) {
  const Found found = ResolveOrThrow(path, false);
  found.Node->Owner = owner;
  found.Node->Group = group;
  Touch(*found.Node, false);
}

void MemoryHost::SetMode(const std::string& path, std::uint32_t mode) {
  const Found found = ResolveOrThrow(path, false);
  found.Node->Mode = mode & 07777;
  Touch(*found.Node, false);
}

void MemoryHost::Remove(const std::string& path) {
  Building building;
  const Found found = ResolveOrThrow(path, false);
  if (!found.Parent) throw std::runtime_error("memory host: cannot remove " + path);
  if (found.Node->Kind == kDirectory) {
    if (!found.Node->Entries.empty()) throw std::runtime_error("memory host: not empty: " + path);
    found.Node->LinkCount = 0;
    --found.Parent->LinkCount;
  } else {
    --found.Node->LinkCount;
  }
  found.Parent->Entries.erase(found.Name);
  Touch(*found.Parent, true);
  Touch(*found.Node, false);
}

void MemoryHost::ChangeDirectory(const std::string& path) {
  const Found found = ResolveOrThrow(path, true);
  if (found.Node->Kind != kDirectory) throw std::runtime_error("memory host: no directory " + path);
  cwd_ = found.Node;
}

std::string MemoryHost::Contents(const std::string& path) const {
  const Found found = ResolveOrThrow(path, true);
  if (found.Node->Kind != kRegular) throw std::runtime_error("memory host: no file " + path);
  return found.Node->Bytes + std::string(found.Node->Tail, '\0');
}

std::optional<HostFileInfo> MemoryHost::Info(const std::string& path, bool follow) const {
  Building building;
  const Found found = Resolve(kAtWorkingDirectory, path, follow ? Links::Follow : Links::KeepLast);
  if (found.Error != 0) return std::nullopt;
  HostFileInfo info;
  Fill(*found.Node, info);
  return info;
}

std::vector<std::string> MemoryHost::Names(const std::string& path) const {
  const Found found = ResolveOrThrow(path, true);
  std::vector<std::string> names;
  for (const auto& entry : found.Node->Entries) names.push_back(entry.first);
  return names;
}

void MemoryHost::SetEffectiveUser(std::uint32_t user, std::uint32_t group) {
  user_ = user;
  group_ = group;
}

namespace {

// `path` names `name`: is it, or ends in a slash and it.
bool PathNames(std::string_view path, std::string_view name) {
  return path.ends_with(name) &&
         (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
}

}  // namespace

long MemoryHost::LookUps(std::string_view name) const {
  long count = 0;
  for (const MemoryCall& c : calls_) {
    count += std::count_if(c.LookedUp.begin(), c.LookedUp.end(),
                           [&](const std::string& path) { return PathNames(path, name); });
  }
  return count;
}

long MemoryHost::Listings(std::string_view name) const {
  return static_cast<long>(std::count_if(calls_.begin(), calls_.end(), [&](const MemoryCall& c) {
    return c.Call == "ListNamesAt" && PathNames(c.Path, name);
  }));
}

long MemoryHost::CountCalls(std::string_view call, std::string_view pathEnd) const {
  return static_cast<long>(std::count_if(calls_.begin(), calls_.end(), [&](const MemoryCall& c) {
    return (call.empty() || c.Call == call) && c.Path.ends_with(pathEnd);
  }));
}

// ---------------------------------------------------------------- helpers

void MemoryHost::Record(const char* call, int fd, const std::string& path, int flags) {
  calls_.push_back(MemoryCall{call, fd, path, flags, {}, 0, 0});
}

void MemoryHost::RecordLookUp(const char* call, int directory, const std::string& name, int flags) {
  MemoryCall recorded{call, directory, PathAt(directory, name), flags, {}, 0, 0};
  std::string given = !name.empty() && name[0] == '/' ? "/" : "";
  for (const std::string& part : SplitPath(name)) {
    if (!given.empty() && given.back() != '/') given += '/';
    given += part;
    if (part != ".") recorded.LookedUp.push_back(PathAt(directory, given));
  }
  calls_.push_back(std::move(recorded));
}

MemoryHost::Description* MemoryHost::Described(int fd) {
  const auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? nullptr : it->second.get();
}

std::string MemoryHost::PathAt(int directory, const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  std::string base;
  if (directory == kAtWorkingDirectory) {
    if (name.empty()) base = PathOfNode(cwd_.get());
    return name.empty() ? base : name;
  }
  const auto it = descriptors_.find(directory);
  if (it != descriptors_.end()) base = it->second->Path;
  // A directory's own "." is the directory: a descriptor of its own for it.
  if (name.empty() || (name == "." && !base.empty())) return base;
  return base.empty() || base.back() == '/' ? base + name : base + "/" + name;
}

std::string MemoryHost::PathOfNode(const Inode* node) const {
  std::string path;
  while (node != root_.get()) {
    const auto parent = node->Parent.lock();
    if (!parent) return std::string();
    const auto it = std::find_if(parent->Entries.begin(), parent->Entries.end(),
                                 [node](const auto& entry) { return entry.second.get() == node; });
    // A directory that was removed while it was the working one has no path.
    if (it == parent->Entries.end()) return std::string();
    path = "/" + it->first + path;
    node = parent.get();
  }
  return path.empty() ? "/" : path;
}

void MemoryHost::Fill(const Inode& node, HostFileInfo& info) const {
  info = HostFileInfo{};
  info.IsDirectory = node.Kind == kDirectory;
  info.IsRegular = node.Kind == kRegular;
  info.IsLink = node.Kind == kLink;
  info.IsPipe = node.Kind == kFifo;
  info.OwnerWritable = (node.Mode & 0200) != 0;
  info.Owner = node.Owner;
  info.Permissions = node.Mode;
  info.ModifiedTime = node.ModifiedNs / 1000000000;
  info.ChangeTimeNs = node.ChangedNs;
  switch (node.Kind) {
    case kRegular:
      info.Size = FileSize(node);
      break;
    case kLink:
      info.Size = node.Bytes.size();
      break;
    case kDirectory:
      info.Size = 4096;
      break;
    default:
      info.Size = 0;
  }
  info.AllocatedBytes = node.Kind == kRegular ? BlocksOf(node) * kBlock : 0;
  info.Device = device_;
  info.Inode = node.Number;
  info.LinkCount = node.LinkCount;
}

int MemoryHost::OpenNode(const std::shared_ptr<Inode>& node, int flags, const std::string& path) {
  int fd = 3;
  while (descriptors_.contains(fd)) ++fd;
  auto description = std::make_shared<Description>();
  description->Node = node;
  description->Flags = flags;
  description->Path = path;
  if (node->Kind == kFifo && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY) {
    ++node->Readers;
  }
  descriptors_.emplace(fd, std::move(description));
  return fd;
}

int MemoryHost::OpenFound(const Found& found, int flags, int mode, const std::string& path) {
  const int access = flags & O_ACCMODE;
  if (found.Error == -ENOENT && found.Parent && (flags & O_CREAT) && (flags & O_PATH) == 0) {
    if (found.TrailingSlash) return -EISDIR;
    if (!Allowed(*found.Parent, 3)) return -EACCES;
    auto node = NewInode(kRegular, static_cast<std::uint32_t>(mode) & ~umask_);
    found.Parent->Entries[found.Name] = node;
    node->LinkCount = 1;
    Touch(*found.Parent, true);
    // Who makes a file may open it as asked, whatever mode it gave it.
    return OpenNode(node, flags, path);
  }
  if (found.Error != 0) return found.Error;
  const std::shared_ptr<Inode>& node = found.Node;
  if ((flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
  if ((flags & O_DIRECTORY) && node->Kind != kDirectory) return -ENOTDIR;
  if (flags & O_PATH) return OpenNode(node, flags & (O_PATH | O_NOFOLLOW | O_DIRECTORY), path);
  if (node->Kind == kLink) return -ELOOP;
  if (node->Kind == kDirectory && (access != O_RDONLY || (flags & O_CREAT))) return -EISDIR;
  const std::uint32_t want = access == O_RDONLY ? 4 : access == O_WRONLY ? 2 : 6;
  if (!Allowed(*node, want)) return -EACCES;
  if (node->Kind == kSocket) return -ENXIO;
  // No writer ever comes to a FIFO in memory: a writer without a reader
  // fails as a non-blocking one does, rather than wait for ever.
  if (node->Kind == kFifo && access == O_WRONLY && node->Readers == 0) return -ENXIO;
  if ((flags & O_TRUNC) && node->Kind == kRegular && access != O_RDONLY) {
    node->Bytes.clear();
    node->Holes.clear();
    node->Tail = 0;
    Touch(*node, true);
  }
  return OpenNode(node, flags, path);
}

// ---------------------------------------------------------------- the host

int MemoryHost::OpenAt(int directory, const std::string& name, int flags, int mode) {
  const std::string path = PathAt(directory, name);
  RecordLookUp("OpenAt", directory, name, flags);
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  const Links links = (flags & O_NOFOLLOW) || exclusive ? Links::KeepLast : Links::Follow;
  return OpenFound(Resolve(directory, name, links), flags, mode, path);
}

int MemoryHost::Reopen(int fd, int flags) {
  Description* description = Described(fd);
  Record("Reopen", fd, description != nullptr ? description->Path : std::string(), flags);
  if (!reopen_) return -ENOSYS;
  if (description == nullptr) return -EBADF;
  Found found;
  found.Node = description->Node;
  found.Name = ".";
  return OpenFound(found, flags & ~(O_CREAT | O_EXCL), 0, description->Path);
}

int MemoryHost::OpenRegularAt(int directory, const std::string& name, int flags) {
  const std::string path = PathAt(directory, name);
  RecordLookUp("OpenRegularAt", directory, name, flags);
  if (!open_regular_) return -ENOSYS;
  const Found found = Resolve(directory, name, Links::Refuse, true);
  if (found.Error == 0 && found.Node->Kind != kRegular) return -kWrongFileType;
  return OpenFound(found, flags | O_NOFOLLOW, 0, path);
}

long MemoryHost::Read(int fd, void* buffer, std::size_t size) {
  Description* d = Described(fd);
  Record("Read", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH) || (d->Flags & O_ACCMODE) == O_WRONLY) return -EBADF;
  Inode& node = *d->Node;
  if (node.Kind == kDirectory) return -EISDIR;
  if (node.Kind == kDevice) return 0;
  if (node.Kind == kFifo) {
    const std::size_t n = std::min(size, node.Bytes.size());
    std::copy_n(node.Bytes.data(), n, static_cast<char*>(buffer));
    node.Bytes.erase(0, n);
    return static_cast<long>(n);
  }
  const std::size_t n =
      CopyOut(node, static_cast<std::size_t>(d->Position), static_cast<char*>(buffer), size);
  d->Position += static_cast<long>(n);
  return static_cast<long>(n);
}

long MemoryHost::ReadAt(int fd, void* buffer, std::size_t size, long offset) {
  Description* d = Described(fd);
  Record("ReadAt", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH) || (d->Flags & O_ACCMODE) == O_WRONLY) return -EBADF;
  const Inode& node = *d->Node;
  if (node.Kind == kDirectory) return -EISDIR;
  if (node.Kind == kFifo) return -ESPIPE;
  if (offset < 0) return -EINVAL;
  if (node.Kind == kDevice) return 0;
  return static_cast<long>(
      CopyOut(node, static_cast<std::size_t>(offset), static_cast<char*>(buffer), size));
}

long MemoryHost::Write(int fd, const void* buffer, std::size_t size) {
  Description* d = Described(fd);
  Record("Write", fd, d != nullptr ? d->Path : std::string());
  const char* bytes = static_cast<const char*>(buffer);
  if (d == nullptr && (fd == STDOUT_FILENO || fd == STDERR_FILENO)) {
    (fd == STDOUT_FILENO ? stdout_ : stderr_).append(bytes, size);
    return static_cast<long>(size);
  }
  if (d == nullptr || (d->Flags & O_PATH) || (d->Flags & O_ACCMODE) == O_RDONLY) return -EBADF;
  Inode& node = *d->Node;
  if (node.Kind == kDevice) return static_cast<long>(size);
  if (node.Kind == kFifo) {
    if (node.Readers == 0) return -EPIPE;
    node.Bytes.append(bytes, size);
    return static_cast<long>(size);
  }
  if (d->Flags & O_APPEND) d->Position = static_cast<long>(FileSize(node));
  if (!Fits(node, static_cast<std::size_t>(d->Position) + size)) return -ENOSPC;
  Store(node, static_cast<std::size_t>(d->Position), bytes, size);
  d->Position += static_cast<long>(size);
  Touch(node, true);
  return static_cast<long>(size);
}

long MemoryHost::CopyRange(int from, long offset, int to, std::size_t size) {
  Description* source = Described(from);
  Description* target = Described(to);
  Record("CopyRange", to, target != nullptr ? target->Path : std::string());
  if (!copy_range_) return -EXDEV;
  if (source == nullptr || target == nullptr || (source->Flags & O_PATH) ||
      (target->Flags & O_PATH) || (source->Flags & O_ACCMODE) == O_WRONLY ||
      (target->Flags & O_ACCMODE) == O_RDONLY || (target->Flags & O_APPEND)) {
    return -EBADF;
  }
  if (source->Node->Kind != kRegular || target->Node->Kind != kRegular || offset < 0) {
    return -EINVAL;
  }
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t source_size = FileSize(*source->Node);
  const std::size_t n = at >= source_size ? 0 : std::min(size, source_size - at);
  const auto write_at = static_cast<std::size_t>(target->Position);
  if (source->Node == target->Node && at < write_at + n && write_at < at + n) return -EINVAL;
  if (n == 0) return 0;
  if (!Fits(*target->Node, write_at + n)) return -ENOSPC;
  std::string copied(n, '\0');
  CopyOut(*source->Node, at, copied.data(), n);
  Store(*target->Node, write_at, copied.data(), n);
  target->Position += static_cast<long>(n);
  Touch(*target->Node, true);
  return static_cast<long>(n);
}

long MemoryHost::Seek(int fd, long offset, int whence) {
  Description* d = Described(fd);
  Record("Seek", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH)) return -EBADF;
  if (d->Node->Kind == kFifo || d->Node->Kind == kSocket) return -ESPIPE;
  const long size = d->Node->Kind == kRegular ? static_cast<long>(FileSize(*d->Node)) : 0;
  long at = -1;
  switch (whence) {
    case SEEK_SET:
      at = offset;
      break;
    case SEEK_CUR:
      at = d->Position + offset;
      break;
    case SEEK_END:
      at = size + offset;
      break;
    case SEEK_DATA:
    case SEEK_HOLE: {
      if (offset < 0) return -EINVAL;
      if (offset >= size) return -ENXIO;
      // The end of the file counts as a hole.
      at = whence == SEEK_DATA ? offset : size;
      Holes holes = d->Node->Holes;
      AddHole(holes, d->Node->Bytes.size(), static_cast<std::size_t>(size));
      for (const auto& [from, to] : holes) {
        const auto start = static_cast<long>(from);
        const auto end = static_cast<long>(to);
        if (end <= offset) continue;
        if (whence == SEEK_HOLE) {
          at = std::max(offset, start);
        } else if (start <= offset) {
          // No data behind a hole that runs to the end.
          if (end >= size) return -ENXIO;
          at = end;
        }
        break;
      }
      break;
    }
    default:
      return -EINVAL;
  }
  if (at < 0) return -EINVAL;
  d->Position = at;
  return at;
}

int MemoryHost::Truncate(int fd, long length) {
  Description* d = Described(fd);
  Record("Truncate", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH)) return -EBADF;
  if (d->Node->Kind != kRegular || (d->Flags & O_ACCMODE) == O_RDONLY || length < 0) {
    return -EINVAL;
  }
  Resize(*d->Node, static_cast<std::size_t>(length));
  d->Node->ReservedTo = std::min(d->Node->ReservedTo, static_cast<std::size_t>(length));
  Touch(*d->Node, true);
  return 0;
}

int MemoryHost::Close(int fd) {
  const auto it = descriptors_.find(fd);
  Record("Close", fd, it != descriptors_.end() ? it->second->Path : std::string());
  if (it == descriptors_.end()) return -EBADF;
  Inode& node = *it->second->Node;
  if (node.LockedBy == it->second.get()) node.LockedBy = nullptr;
  if (node.Kind == kFifo && (it->second->Flags & O_PATH) == 0 &&
      (it->second->Flags & O_ACCMODE) != O_WRONLY) {
    --node.Readers;
  }
  descriptors_.erase(it);
  return 0;
}

int MemoryHost::ReserveSpace(int fd, long offset, long length) {
  Description* d = Described(fd);
  Record("ReserveSpace", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH) || (d->Flags & O_ACCMODE) == O_RDONLY) return -EBADF;
  if (d->Node->Kind == kFifo) return -ESPIPE;
  if (d->Node->Kind != kRegular) return -ENODEV;
  if (offset < 0 || length <= 0) return -EINVAL;
  Inode& node = *d->Node;
  const std::size_t before = node.ReservedTo;
  node.ReservedTo = std::max(before, static_cast<std::size_t>(offset + length));
  if (!Fits(node, 0)) {
    node.ReservedTo = before;
    return -ENOSPC;
  }
  return 0;
}

std::uint64_t MemoryHost::UsedBlocks() const {
  // Every inode once, those that only a descriptor holds too.
  std::vector<const Inode*> seen;
  std::vector<const Inode*> pending = {root_.get()};
  for (const auto& [fd, description] : descriptors_) pending.push_back(description->Node.get());
  std::uint64_t blocks = 0;
  while (!pending.empty()) {
    const Inode* node = pending.back();
    pending.pop_back();
    if (std::ranges::find(seen, node) != seen.end()) continue;
    seen.push_back(node);
    if (node->Kind == kRegular) blocks += BlocksOf(*node);
    for (const auto& [name, entry] : node->Entries) pending.push_back(entry.get());
  }
  return blocks;
}

bool MemoryHost::Fits(const Inode& node, std::size_t reach) const {
  if (!space_) return true;
  return UsedBlocks() - BlocksOf(node) + BlocksOf(node, reach) <= *space_ / kBlock;
}

int MemoryHost::SyncData(int fd) {
  Description* d = Described(fd);
  Record("SyncData", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH)) return -EBADF;
  return 0;
}

int MemoryHost::StartWriteback(int fd, long offset, long length) {
  Description* d = Described(fd);
  Record("StartWriteback", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH)) return -EBADF;
  if (d->Node->Kind == kFifo) return -ESPIPE;
  if (offset < 0 || length < 0) return -EINVAL;
  return 0;
}

int MemoryHost::SyncDirectory(int directory) {
  Record("SyncDirectory", directory, PathAt(directory, ""));
  int error = 0;
  const auto node = Start(directory, error);
  if (!node) return error;
  // The directory is opened anew for reading to be synced.
  return Allowed(*node, 4) ? 0 : -EACCES;
}

void MemoryHost::HoldSignals() {
  Record("HoldSignals", -1, std::string());
  signals_held_ = true;
}

void MemoryHost::ReleaseSignals() {
  Record("ReleaseSignals", -1, std::string());
  signals_held_ = false;
}

int MemoryHost::TryLock(int fd) {
  Description* d = Described(fd);
  Record("TryLock", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH)) return -EBADF;
  if (d->Node->LockedBy != nullptr && d->Node->LockedBy != d) return -EAGAIN;
  d->Node->LockedBy = d;
  return 0;
}

void MemoryHost::Pause(int milliseconds) {
  Record("Pause", -1, std::to_string(milliseconds));
  now_ns_ += static_cast<std::int64_t>(milliseconds) * 1000000;
}

int MemoryHost::Unlink(int directory, const std::string& name) {
  const Found found = Resolve(directory, name, Links::KeepLast);
  if (found.Error != 0) return found.Error;
  if (found.Node->Kind == kDirectory || !found.Parent) return -EISDIR;
  Inode& parent = *found.Parent;
  if (!Allowed(parent, 3)) return -EACCES;
  // In a sticky directory only the file's owner, the directory's or root
  // may take a name away.
  if ((parent.Mode & 01000) && user_ != 0 && user_ != found.Node->Owner && user_ != parent.Owner) {
    return -EPERM;
  }
  parent.Entries.erase(found.Name);
  --found.Node->LinkCount;
  Touch(*found.Node, false);
  Touch(parent, true);
  return 0;
}

int MemoryHost::UnlinkAt(int directory, const std::string& name) {
  RecordLookUp("UnlinkAt", directory, name);
  return Unlink(directory, name);
}

int MemoryHost::UnlinkAtForExit(int directory, const char* name) {
  RecordLookUp("UnlinkAtForExit", directory, name);
  return Unlink(directory, name);
}

int MemoryHost::RenameAt(int fromDirectory, const std::string& from, int toDirectory,
                         const std::string& to) {
  RecordLookUp("RenameAt", fromDirectory, from);
  RecordLookUp("RenameAt", toDirectory, to);
  std::vector<std::string> to_parts = std::move(calls_.back().LookedUp);
  calls_.pop_back();
  calls_.back().LookedUp.insert(calls_.back().LookedUp.end(), to_parts.begin(), to_parts.end());
  const Found source = Resolve(fromDirectory, from, Links::KeepLast);
  if (source.Error != 0) return source.Error;
  const Found target = Resolve(toDirectory, to, Links::KeepLast);
  if (target.Error != 0 && (target.Error != -ENOENT || !target.Parent)) return target.Error;
  if (!source.Parent || !target.Parent) return -EBUSY;
  const std::shared_ptr<Inode>& node = source.Node;
  for (const Found* side : {&source, &target}) {
    if (!Allowed(*side->Parent, 3)) return -EACCES;
    const Inode* victim = side->Node.get();
    if (victim != nullptr && (side->Parent->Mode & 01000) && user_ != 0 && user_ != victim->Owner &&
        user_ != side->Parent->Owner) {
      return -EPERM;
    }
  }
  // Two names of one file: nothing to do, and both stay.
  if (target.Node == node) return 0;
  const bool directory = node->Kind == kDirectory;
  if (target.Node) {
    if (directory && target.Node->Kind != kDirectory) return -ENOTDIR;
    if (!directory && target.Node->Kind == kDirectory) return -EISDIR;
    if (target.Node->Kind == kDirectory && !target.Node->Entries.empty()) return -ENOTEMPTY;
  }
  if (directory) {
    // A directory cannot move into itself.
    for (auto up = target.Parent; up; up = up->Parent.lock()) {
      if (up == node) return -EINVAL;
      if (up == root_) break;
    }
  }
  if (target.Node) {
    if (target.Node->Kind == kDirectory) {
      target.Node->LinkCount = 0;
      --target.Parent->LinkCount;
    } else {
      --target.Node->LinkCount;
    }
    Touch(*target.Node, false);
  }
  const std::shared_ptr<Inode> moved = node;
  source.Parent->Entries.erase(source.Name);
  target.Parent->Entries[target.Name] = moved;
  if (directory) {
    --source.Parent->LinkCount;
    ++target.Parent->LinkCount;
    moved->Parent = target.Parent;
  }
  Touch(*moved, false);
  Touch(*source.Parent, true);
  Touch(*target.Parent, true);
  return 0;
}

int MemoryHost::ChangeMode(int fd, std::uint32_t permissions) {
  Description* d = Described(fd);
  Record("ChangeMode", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr || (d->Flags & O_PATH)) return -EBADF;
  if (user_ != 0 && user_ != d->Node->Owner) return -EPERM;
  d->Node->Mode = permissions & 07777;
  Touch(*d->Node, false);
  return 0;
}

int MemoryHost::StatAt(int directory, const std::string& name, HostFileInfo& info, bool follow) {
  if (name.empty()) {
    Record("StatAt", directory, PathAt(directory, name));
  } else {
    RecordLookUp("StatAt", directory, name);
  }
  if (name.empty()) {
    if (directory == kAtWorkingDirectory) {
      Fill(*cwd_, info);
      return 0;
    }
    const Description* d = Described(directory);
    if (d == nullptr) return -EBADF;
    Fill(*d->Node, info);
    return 0;
  }
  const Found found = Resolve(directory, name, follow ? Links::Follow : Links::KeepLast);
  if (found.Error != 0) return found.Error;
  Fill(*found.Node, info);
  return 0;
}

int MemoryHost::StatOpen(int fd, HostFileInfo& info) {
  const Description* d = Described(fd);
  Record("StatOpen", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr) return -EBADF;
  Fill(*d->Node, info);
  return 0;
}

int MemoryHost::ReadLink(int fd, std::string& target) {
  const Description* d = Described(fd);
  Record("ReadLink", fd, d != nullptr ? d->Path : std::string());
  if (d == nullptr) return -EBADF;
  if (d->Node->Kind != kLink) return -ENOENT;
  target = d->Node->Bytes;
  return 0;
}

int MemoryHost::ListNamesAt(int directory, std::string& names) {
  Record("ListNamesAt", directory, PathAt(directory, ""));
  names.clear();
  int error = 0;
  const auto node = Start(directory, error);
  if (!node) return error;
  if (!Allowed(*node, 4)) return -EACCES;
  for (const auto& entry : node->Entries) names.append(entry.first).push_back('\0');
  calls_.back().ListedInode = node->Number;
  calls_.back().ListedChangeTimeNs = node->ChangedNs;
  return 0;
}

std::string MemoryHost::CurrentDirectory() {
  Record("CurrentDirectory", -1, std::string());
  return PathOfNode(cwd_.get());
}

std::int64_t MemoryHost::Now() { return now_ns_ / 1000000000; }

bool MemoryHost::BreakDownTime(std::int64_t time, std::tm& parts) {
  const auto seconds = static_cast<std::time_t>(time);
  return gmtime_r(&seconds, &parts) != nullptr;
}

std::string MemoryHost::ExecutablePath() { return executable_path_; }

long MemoryHost::ProcessId() { return pid_; }

std::uint32_t MemoryHost::EffectiveUser() { return user_; }

bool MemoryHost::ProcessExists(long pid) {
  return pid == pid_ || std::find(live_.begin(), live_.end(), pid) != live_.end();
}

std::uint64_t MemoryHost::RandomNumber() {
  // splitmix64: different numbers every call, the same ones every run.
  std::uint64_t z = (random_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool MemoryHost::IsTerminal(int) { return false; }

int MemoryHost::RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                           int input, int output, const std::string&) {
  std::string command = program;
  for (std::size_t i = 1; i < arguments.size(); ++i) command += " " + arguments[i];
  Record("RunProgram", -1, command);
  if (!program_) return -ENOSYS;
  const Found found = Resolve(kAtWorkingDirectory, program, Links::Follow);
  if (found.Error != 0) return found.Error;
  if (found.Node->Kind != kRegular || !Allowed(*found.Node, 1)) return -EACCES;
  std::string in;
  char block[4096];
  for (long got; (got = Read(input, block, sizeof block)) > 0;) {
    in.append(block, static_cast<std::size_t>(got));
  }
  std::string out;
  const int status = program_(arguments, in, out);
  for (std::size_t done = 0; done < out.size();) {
    const long wrote = Write(output, out.data() + done, out.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return status;
}

}  // namespace qp::test
