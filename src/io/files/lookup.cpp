#include "io/files/lookup.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/base/ascii.h"
#include "io/base/failure.h"

namespace qp {
namespace {

constexpr int kLook = O_PATH | O_NOFOLLOW;

// ---- the listings of directories, each by the directory's device, inode
// and change time: every creation, deletion or rename in it, the run's or
// another process's, changes the change time, so a listing kept for the
// same three is the directory's listing still. The run's own changes are
// folded into the listing and restamped, so they cost no listing again.

struct Listing {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t ChangeTimeNs = 0;
  std::shared_ptr<std::string> Names;  // null when the slot is free
  // Open addressing by upper-case hash, one slot for all the names that
  // differ only in letter case: the first one's offset in Names + 1, 0 free.
  // The later spellings of a slot's name, which are rare, chain by offset:
  // a spelling's offset to the next one's + 1.
  std::vector<std::uint32_t> Slots;
  std::unordered_map<std::uint32_t, std::uint32_t> LaterSpellings;
  std::size_t Count = 0;  // names in Names
  std::uint64_t LastUse = 0;
};

// Look-ups come from a handful of directories (the working one, the
// articles', the output directory); more are rare enough to list again.
constexpr std::size_t kListingsKept = 4;
// Bytes a kept listing holds spare for the names the run makes.
constexpr std::size_t kFoldRoom = 4096;
std::array<Listing, kListingsKept> g_listings;
std::uint64_t g_listing_uses = 0;

std::uint32_t FoldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(AsciiUpper(c))) * 16777619u;
  return hash;
}

// The offset + 1 of the spelling after the one at `offset` in its slot; 0 after the last.
std::uint32_t NextSpelling(const Listing& listing, std::uint32_t offset) {
  const auto later = listing.LaterSpellings.find(offset);
  return later == listing.LaterSpellings.end() ? 0 : later->second;
}

// Anyone who may write a directory can fill it with names that differ only
// in letter case, which all hash alike: they share one slot, so that they
// cost a look-up no more than one name does.
void FillSlots(Listing& listing) {
  const std::string& names = *listing.Names;
  const std::size_t count = static_cast<std::size_t>(std::count(names.begin(), names.end(), '\0'));
  listing.Count = count;
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  listing.Slots.assign(size, 0);
  listing.LaterSpellings.clear();
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    std::size_t slot = FoldedHash(name) & (size - 1);
    for (; listing.Slots[slot] != 0; slot = (slot + 1) & (size - 1)) {
      if (AsciiSameIgnoringCase(names.c_str() + (listing.Slots[slot] - 1), name)) break;
    }
    const auto offset = static_cast<std::uint32_t>(at);
    if (listing.Slots[slot] == 0) {
      listing.Slots[slot] = offset + 1;
      continue;
    }
    // Put second in its slot's chain, whose order is of no account.
    const std::uint32_t first = listing.Slots[slot] - 1;
    if (const std::uint32_t next = NextSpelling(listing, first); next != 0) {
      listing.LaterSpellings[offset] = next;
    }
    listing.LaterSpellings[first] = offset + 1;
  }
}

// The run's own changes, put into the slots without hashing every name
// again: false, with nothing changed, where only filling them anew will do,
// as for names that differ in letter case only, which are rare.
bool DropSlot(Listing& listing, std::uint32_t offset) {
  if (!listing.LaterSpellings.empty()) return false;
  const std::string& names = *listing.Names;
  const std::size_t mask = listing.Slots.size() - 1;
  std::size_t hole = FoldedHash(names.c_str() + offset) & mask;
  for (; listing.Slots[hole] != offset + 1; hole = (hole + 1) & mask) {
    if (listing.Slots[hole] == 0) return false;
  }
  // The names after it in its run of slots move up into the hole where
  // their own slot lies at or before it, so that every name stays on its
  // probe's way.
  for (std::size_t next = (hole + 1) & mask; listing.Slots[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = FoldedHash(names.c_str() + (listing.Slots[next] - 1)) & mask;
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      listing.Slots[hole] = listing.Slots[next];
      hole = next;
    }
  }
  listing.Slots[hole] = 0;
  return true;
}

bool AddSlot(Listing& listing, std::uint32_t offset) {
  if (!listing.LaterSpellings.empty() || 2 * (listing.Count + 1) > listing.Slots.size()) {
    return false;
  }
  const std::string& names = *listing.Names;
  const char* name = names.c_str() + offset;
  const std::size_t mask = listing.Slots.size() - 1;
  std::size_t slot = FoldedHash(name) & mask;
  for (; listing.Slots[slot] != 0; slot = (slot + 1) & mask) {
    if (AsciiSameIgnoringCase(names.c_str() + (listing.Slots[slot] - 1), name)) return false;
  }
  listing.Slots[slot] = offset + 1;
  return true;
}

void DropListing(Listing& listing) {
  listing.Names.reset();
  std::vector<std::uint32_t>().swap(listing.Slots);
  std::unordered_map<std::uint32_t, std::uint32_t>().swap(listing.LaterSpellings);
}

// The listing of the directory `found` lies in, as it is now; null when it
// cannot be listed (-errno in `rc`).
const Listing* CurrentListing(FoundName& found, int& rc) {
  rc = KnowDirectory(found);
  if (rc < 0) return nullptr;
  const HostFileInfo& info = found.DirectoryInfo;
  Listing* listing = &g_listings[0];
  for (Listing& kept : g_listings) {
    if (kept.Names && kept.Device == info.Device && kept.Inode == info.Inode) {
      listing = &kept;
      break;
    }
    if (kept.LastUse < listing->LastUse) listing = &kept;
  }
  listing->LastUse = ++g_listing_uses;
  if (listing->Names && listing->Device == info.Device && listing->Inode == info.Inode &&
      listing->ChangeTimeNs == info.ChangeTimeNs) {
    return listing;
  }
  DropListing(*listing);
  auto names = std::make_shared<std::string>();
  rc = CurrentHost().ListNamesAt(found.At, *names);
  if (rc < 0) return nullptr;
  if (names->size() >= UINT32_MAX) {
    rc = -ENOMEM;
    return nullptr;
  }
  // Room for the names the run itself makes here, which FoldChange adds in place.
  if (names->capacity() < names->size() + kFoldRoom) names->reserve(names->size() + kFoldRoom);
  listing->Names = std::move(names);
  listing->Device = info.Device;
  listing->Inode = info.Inode;
  listing->ChangeTimeNs = info.ChangeTimeNs;
  FillSlots(*listing);
  return listing;
}

// ---- the run's own changes, folded into the kept listing of their
// directory, so that what the run makes or removes costs it no listing again.

// The name `name`'s offset + 1 in `listing`, 0 when it has none.
std::uint32_t FindListed(const Listing& listing, const std::string& name) {
  const std::string& names = *listing.Names;
  const std::size_t mask = listing.Slots.size() - 1;
  for (std::size_t slot = FoldedHash(name) & mask; listing.Slots[slot] != 0;
       slot = (slot + 1) & mask) {
    std::uint32_t spelling = listing.Slots[slot];
    if (!AsciiSameIgnoringCase(names.c_str() + (spelling - 1), name)) continue;
    for (; spelling != 0; spelling = NextSpelling(listing, spelling - 1)) {
      if (name == names.c_str() + (spelling - 1)) return spelling;
    }
    return 0;
  }
  return 0;
}

// Before the run changes a name in the directory `at`: its kept listing
// when that is still the directory's (its change time the stamp), else
// null, and a kept listing that is not is dropped.
Listing* FreshBeforeChange(int at) {
  if (std::ranges::none_of(g_listings, [](const Listing& kept) { return kept.Names != nullptr; })) {
    return nullptr;
  }
  HostFileInfo info;
  if (CurrentHost().StatAt(at, "", info, true) < 0) return nullptr;
  for (Listing& kept : g_listings) {
    if (!kept.Names || kept.Device != info.Device || kept.Inode != info.Inode) continue;
    if (kept.ChangeTimeNs == info.ChangeTimeNs) return &kept;
    DropListing(kept);
  }
  return nullptr;
}

// After the run's change in the directory `at`, which `kept` (from
// FreshBeforeChange) lists: `removed` goes from it, `added` comes in, and
// it is stamped with the directory's change time now, whose status
// `directory` gets when given. Nothing a listing shows is trusted: every
// check is made on the descriptor opened, and an exclusive create writes
// through no name.
void FoldChange(Listing* kept, int at, const std::string& removed, const std::string& added,
                FoundName* directory = nullptr) {
  if (kept == nullptr) return;
  HostFileInfo info;
  if (CurrentHost().StatAt(at, "", info, true) < 0 || info.Device != kept->Device ||
      info.Inode != kept->Inode) {
    DropListing(*kept);
    return;
  }
  if (directory != nullptr) {
    directory->DirectoryInfo = info;
    directory->DirectoryKnown = true;
  }
  const std::uint32_t removed_at = removed.empty() ? 0 : FindListed(*kept, removed);
  const bool add = !added.empty() && (FindListed(*kept, added) == 0 || added == removed);
  // Another's name made meanwhile stays unlisted, as if made after a listing: none is trusted.
  kept->ChangeTimeNs = info.ChangeTimeNs;
  if (removed_at == 0 && !add) return;
  // Changed in place, so that a large directory is not held twice, unless a
  // caller still reads the listing as it was.
  if (kept->Names.use_count() != 1) kept->Names = std::make_shared<std::string>(*kept->Names);
  std::string& names = *kept->Names;
  bool in_place = true;
  if (removed_at != 0) {
    in_place = DropSlot(*kept, removed_at - 1);
    const auto gone = static_cast<std::uint32_t>(removed.size() + 1);
    names.erase(removed_at - 1, gone);
    --kept->Count;
    if (in_place) {
      for (std::uint32_t& slot : kept->Slots) {
        if (slot > removed_at) slot -= gone;
      }
    }
  }
  if (add) {
    const std::size_t offset = names.size();
    names.append(added).push_back('\0');
    if (names.size() >= UINT32_MAX) {
      DropListing(*kept);
      return;
    }
    in_place = in_place && AddSlot(*kept, static_cast<std::uint32_t>(offset));
    ++kept->Count;
  }
  if (!in_place) FillSlots(*kept);
}

// How far a ranked look-up trusts the name `name` in `found`'s directory:
// 0 for the run's user's or root's, 1 for the directory owner's, 2 for
// another's, 3 when it cannot be told. The owner of a link is the link's:
// who made the name.
int TrustRank(const FoundName& found, const char* name) {
  HostFileInfo info;
  if (CurrentHost().StatAt(found.At, name, info, false) < 0) return 3;
  if (IsOwnOrRoot(info.Owner)) return 0;
  return info.Owner == found.DirectoryInfo.Owner ? 1 : 2;
}

// Matches `part` in the listing of `found`'s directory by the look-up's
// rules; true when the host spells it otherwise (`part` is then that
// spelling). An unreadable directory still has the names that are spelled right.
bool MatchCase(FoundName& found, std::string& part) {
  int rc = 0;
  const Listing* listing = CurrentListing(found, rc);
  if (listing == nullptr) return false;
  const std::string& names = *listing->Names;
  const std::size_t mask = listing->Slots.size() - 1;
  std::vector<const char*> matching;
  for (std::size_t slot = FoldedHash(part) & mask; listing->Slots[slot] != 0;
       slot = (slot + 1) & mask) {
    std::uint32_t spelling = listing->Slots[slot];
    if (!AsciiSameIgnoringCase(names.c_str() + (spelling - 1), part)) continue;
    for (; spelling != 0; spelling = NextSpelling(*listing, spelling - 1)) {
      matching.push_back(names.c_str() + (spelling - 1));
    }
    break;
  }
  if (matching.empty()) return false;
  // The upper-case spelling, which the name rules give, comes first in byte order.
  std::sort(matching.begin(), matching.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  const char* best = matching.front();
  if (found.Rules.RankCases && matching.size() > 1) {
    int best_rank = 4;
    for (const char* name : matching) {
      if (const int rank = TrustRank(found, name); rank < best_rank) {
        best = name;
        best_rank = rank;
      }
    }
  }
  if (part == best) return false;
  part = best;
  return true;
}

// -ELOOP for a link that a rule refuses, which the report names.
int Refuse(LookUpRules& rules, int reason = kRefusedLink) {
  rules.Refusal = reason;
  return -ELOOP;
}

// Counts the link `link` against the look-up's links: 0 when it may be
// followed, else -ELOOP.
int TakeLink(LookUpRules& rules, const HostFileInfo& link) {
  if (rules.OwnLinksOnly && !IsOwnOrRoot(link.Owner)) return Refuse(rules, kAnotherUsersLink);
  if (rules.LinksLeft <= 0) return -ELOOP;
  --rules.LinksLeft;
  return 0;
}

// The parts of the host path `path` between slashes, empty ones left out.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Starts `found` anew, its rules kept, at the root when `fromRoot`, else
// at the directory `start`.
int StartWalk(int start, bool fromRoot, FoundName& found) {
  Host& host = CurrentHost();
  const LookUpRules rules = found.Rules;
  found = FoundName{};
  found.Rules = rules;
  int fd = kAtWorkingDirectory;
  if (fromRoot) {
    fd = host.OpenAt(kAtWorkingDirectory, "/", O_PATH | O_DIRECTORY, 0);
  } else if (start != kAtWorkingDirectory) {
    fd = host.OpenAt(start, ".", O_PATH | O_DIRECTORY, 0);
  }
  if (fd == kAtWorkingDirectory) return 0;
  if (fd < 0) return fd;
  found.Directory = Descriptor(fd);
  found.At = fd;
  return 0;
}

int WalkHostPath(int start, const std::string& path, FoundName& found);

// ---- the directories that walks from the working directory have reached,
// each held by its O_PATH descriptor for the rest of the run, so that a
// directory part is looked up once. A step is kept only as it succeeded,
// under what decides it: the directory it was taken from, the part as the
// name spells it, and the rules that chose a spelling and followed a link.

struct WalkedStep {
  int From = -1;  // the step it was taken from; kFromWorkingDirectory
  std::string Part;
  bool Exact = false;
  bool RankCases = false;
  bool OwnLinksOnly = false;
  int Links = 0;  // the links it followed, counted again at each use
  int Fd = -1;
};

constexpr int kFromWorkingDirectory = -1;
constexpr int kNotKept = -2;
// A run reaches a handful of directories; steps past these are taken anew.
constexpr std::size_t kWalkedStepsKept = 16;
std::vector<WalkedStep> g_walked;
// The working directory the kept steps were taken from, held so that its
// inode is no other directory's while they are kept.
int g_walk_start_fd = -1;
HostFileInfo g_walk_start;
bool g_forget_registered = false;

// kFromWorkingDirectory when kept steps may be taken from the working
// directory: it is still the one they were taken from, else they go.
int WalkStart() {
  Host& host = CurrentHost();
  if (!g_forget_registered) {
    BeforeHostChange(ForgetWalkedDirectories);
    g_forget_registered = true;
  }
  HostFileInfo now;
  if (host.StatAt(kAtWorkingDirectory, "", now, true) < 0) return kNotKept;
  if (g_walk_start_fd >= 0 && IsSameInode(now, g_walk_start)) return kFromWorkingDirectory;
  ForgetWalkedDirectories();
  const int fd = host.OpenAt(kAtWorkingDirectory, ".", O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return kNotKept;
  Descriptor held(fd);
  if (host.StatAt(fd, "", g_walk_start, false) < 0 || !IsSameInode(now, g_walk_start)) {
    return kNotKept;
  }
  g_walk_start_fd = held.HandOver();
  return kFromWorkingDirectory;
}

const WalkedStep* FindWalked(int from, const NamePart& part, const LookUpRules& rules, int& index) {
  for (std::size_t i = 0; i < g_walked.size(); ++i) {
    const WalkedStep& step = g_walked[i];
    if (step.From == from && step.Exact == part.Exact && step.RankCases == rules.RankCases &&
        step.OwnLinksOnly == rules.OwnLinksOnly && step.Part == part.Text) {
      index = static_cast<int>(i);
      return &step;
    }
  }
  return nullptr;
}

// Keeps the step that `found` has just taken from `from`: its descriptor
// goes to the kept step, which `found` then only borrows. The step's index,
// or kNotKept.
int KeepWalked(int from, const NamePart& part, int links, FoundName& found) {
  if (from == kNotKept || g_walked.size() == kWalkedStepsKept || found.Directory.Fd < 0) {
    return kNotKept;
  }
  WalkedStep step;
  step.From = from;
  step.Part = part.Text;
  step.Exact = part.Exact;
  step.RankCases = found.Rules.RankCases;
  step.OwnLinksOnly = found.Rules.OwnLinksOnly;
  step.Links = links;
  step.Fd = found.Directory.HandOver();
  g_walked.push_back(std::move(step));
  return static_cast<int>(g_walked.size() - 1);
}

// Steps from `found`'s directory into its part `part`, as the host spells
// it, which must be a directory or a link to one that the owner rule lets
// the walk follow.
int StepInto(FoundName& found, const std::string& part) {
  Host& host = CurrentHost();
  const int fd = host.OpenAt(found.At, part, kLook, 0);
  if (fd < 0) return fd;
  Descriptor step(fd);
  HostFileInfo info;
  if (const int rc = host.StatAt(fd, "", info, false); rc < 0) return rc;
  if (info.IsDirectory) {
    found.Directory = std::move(step);
    found.At = found.Directory.Fd;
    found.DirectoryInfo = info;
    found.DirectoryKnown = true;
    return 0;
  }
  if (!info.IsLink) return -ENOTDIR;
  if (const int rc = TakeLink(found.Rules, info); rc < 0) return rc;
  std::string target;
  if (const int rc = host.ReadLink(fd, target); rc < 0) return rc;
  FoundName reached;
  reached.Rules = found.Rules;
  const int walked = WalkHostPath(found.At, target, reached);
  found.Rules = reached.Rules;
  if (walked < 0) return walked;
  if (const int rc = KnowDirectory(reached); rc < 0) return rc;
  if (reached.DirectoryInfo.Owner != info.Owner) return Refuse(found.Rules);
  // The link must still be the one read: else the walk took a path that
  // the name no longer has.
  HostFileInfo again;
  if (host.StatAt(found.At, part, again, false) < 0 || !IsSameInode(again, info)) {
    return Refuse(found.Rules);
  }
  found.Directory = std::move(reached.Directory);
  found.At = reached.At;
  found.DirectoryInfo = reached.DirectoryInfo;
  found.DirectoryKnown = reached.DirectoryKnown;
  return 0;
}

// Walks the host path `path` (a link's text: spelled as the host spells
// it) from the directory `start`; `found` keeps its rules and the links
// they have left, and is filled anew.
int WalkHostPath(int start, const std::string& path, FoundName& found) {
  if (const int rc = StartWalk(start, !path.empty() && path[0] == '/', found); rc < 0) return rc;
  for (const std::string& part : SplitPath(path)) {
    if (part == ".") continue;
    if (const int rc = StepInto(found, part); rc < 0) return rc;
  }
  return 0;
}

// Takes `found`'s directory part `part` from the kept step `from`, or
// steps and keeps the step: the kept step's index then, or kNotKept.
int TakePart(const NamePart& part, int& from, FoundName& found) {
  // The kept descriptor is the truth afterwards: a rename of the directory
  // since changes nothing that the run reaches.
  int index = kNotKept;
  if (const WalkedStep* kept =
          from == kNotKept ? nullptr : FindWalked(from, part, found.Rules, index);
      kept != nullptr && kept->Links <= found.Rules.LinksLeft) {
    found.Rules.LinksLeft -= kept->Links;
    found.At = kept->Fd;
    found.DirectoryKnown = false;
    from = index;
    return 0;
  }
  const int links_before = found.Rules.LinksLeft;
  std::string spelled = part.Text;
  int rc = 0;
  if (part.Exact) {
    rc = StepInto(found, spelled);
  } else {
    // A ranked look-up chooses among the spellings before it steps; any
    // other tries the name rules' spelling first, which is what it finds
    // first whenever that exists, so that only another spelling costs the listing.
    if (found.Rules.RankCases) MatchCase(found, spelled);
    rc = StepInto(found, spelled);
    if (rc == -ENOENT && !found.Rules.RankCases && MatchCase(found, spelled)) {
      rc = StepInto(found, spelled);
    }
  }
  if (rc < 0) return rc;
  from = KeepWalked(from, part, links_before - found.Rules.LinksLeft, found);
  return 0;
}

// Walks the first `count` parts of `name` as directories, each matched in
// letter case by the look-up's rules.
int WalkParts(const DosName& name, std::size_t count, FoundName& found) {
  if (!name.Placed) return -ENOENT;
  if (const int rc = StartWalk(kAtWorkingDirectory, name.FromRoot, found); rc < 0) return rc;
  int from = count > 0 && !name.FromRoot ? WalkStart() : kNotKept;
  int rc = 0;
  for (std::size_t i = 0; i < count && rc == 0; ++i) rc = TakePart(name.Parts[i], from, found);
  if (found.Directory.Fd < 0 && found.At != kAtWorkingDirectory) {
    // On a kept step: the record gets a descriptor of its own, which
    // outlives the kept ones.
    const int fd = CurrentHost().OpenAt(found.At, ".", O_PATH | O_DIRECTORY, 0);
    found.Directory = Descriptor(fd);
    found.At = fd >= 0 ? fd : kAtWorkingDirectory;
    if (fd < 0 && rc == 0) rc = fd;
  }
  return rc;
}

int OpenFound(FoundName& found, int access, bool mayFollow, OpenedFile& opened);

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) CurrentHost().Close(Fd);
    Fd = std::exchange(other.Fd, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (Fd >= 0) CurrentHost().Close(Fd);
}

bool IsOwnOrRoot(std::uint32_t owner) {
  return owner == 0 || owner == CurrentHost().EffectiveUser();
}

void ForgetWalkedDirectories() {
  Host& host = CurrentHost();
  for (const WalkedStep& step : g_walked) host.Close(step.Fd);
  g_walked.clear();
  if (g_walk_start_fd >= 0) host.Close(g_walk_start_fd);
  g_walk_start_fd = -1;
}

int LookUpReason(int rc, const LookUpRules& rules) {
  return rc == -ELOOP && rules.Refusal != 0 ? rules.Refusal : -rc;
}

int KnowDirectory(FoundName& found) {
  if (found.DirectoryKnown) return 0;
  if (const int rc = CurrentHost().StatAt(found.At, "", found.DirectoryInfo, true); rc < 0) {
    return rc;
  }
  found.DirectoryKnown = true;
  return 0;
}

std::shared_ptr<const std::string> ListingOf(FoundName& found, int& rc) {
  const Listing* listing = CurrentListing(found, rc);
  return listing != nullptr ? listing->Names : nullptr;
}

int LookUpDirectory(const DosName& name, FoundName& found) {
  const int rc = WalkParts(name, name.Parts.size(), found);
  found.Name.clear();
  found.NameMatched = true;
  return rc;
}

int LookUpNewName(const DosName& name, FoundName& found) {
  if (name.Parts.empty()) return LookUpName(name, found);
  const int rc = WalkParts(name, name.Parts.size() - 1, found);
  found.Name = name.Parts.back().Text;
  found.NameMatched = true;
  return rc;
}

int LookUpName(const DosName& name, FoundName& found) {
  if (name.Parts.empty()) {
    // The directory the walk starts from itself.
    const int rc = WalkParts(name, 0, found);
    found.Name.assign(1, '.');
    found.NameMatched = true;
    return rc;
  }
  const int rc = WalkParts(name, name.Parts.size() - 1, found);
  found.Name = name.Parts.back().Text;
  found.NameMatched = name.Parts.back().Exact;
  if (rc == 0 && found.Rules.RankCases) MatchLastPart(found);
  return rc;
}

bool MatchLastPart(FoundName& found) {
  if (found.NameMatched) return false;
  found.NameMatched = true;
  return MatchCase(found, found.Name);
}

int FollowLastLink(FoundName& found, HostFileInfo* last) {
  Host& host = CurrentHost();
  for (;;) {
    HostFileInfo link;
    const int seen = host.StatAt(found.At, found.Name, link, false);
    if (seen < 0 && last != nullptr) last->Inode = 0;
    if (seen == -ENOENT) return 0;
    if (seen < 0) return seen;
    if (!link.IsLink) {
      if (last != nullptr) *last = link;
      return 0;
    }
    if (const int rc = TakeLink(found.Rules, link); rc < 0) return rc;
    const int fd = host.OpenAt(found.At, found.Name, kLook, 0);
    if (fd < 0) return fd;
    Descriptor look(fd);
    HostFileInfo opened;
    if (const int rc = host.StatAt(fd, "", opened, false); rc < 0) return rc;
    if (!IsSameInode(opened, link)) return Refuse(found.Rules);
    std::string target;
    if (const int rc = host.ReadLink(fd, target); rc < 0) return rc;
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    FoundName reached;
    reached.Rules = found.Rules;
    const int walked = WalkHostPath(found.At, directory, reached);
    found.Rules = reached.Rules;
    if (walked == -ENOENT || walked == -ENOTDIR) return Refuse(found.Rules);
    if (walked < 0) return walked;
    reached.Name = last;
    reached.NameMatched = true;
    // A link to no file has no owner to match: it is not followed to make one.
    HostFileInfo target_info;
    if (last.empty() || host.StatAt(reached.At, last, target_info, false) < 0 ||
        target_info.Owner != link.Owner) {
      return Refuse(found.Rules);
    }
    found = std::move(reached);
  }
}

namespace {

int OpenFound(FoundName& found, int access, bool mayFollow, OpenedFile& opened) {
  Host& host = CurrentHost();
  opened = OpenedFile{};
  const int flags = access | O_NOCTTY | O_NONBLOCK;
  // A regular file that no link reaches, the common case, in one call that
  // opens nothing else; a link, a file of another kind, or any failure but
  // a missing name takes the way below, which tells them apart.
  if (const int fd = host.OpenRegularAt(found.At, found.Name, flags); fd >= 0) {
    int rc = host.StatOpen(fd, opened.Info);
    if (rc == 0 && access != O_RDONLY) rc = KnowDirectory(found);
    if (rc < 0) {
      host.Close(fd);
      return rc;
    }
    opened.Found = true;
    opened.DirectoryOwner = access != O_RDONLY ? found.DirectoryInfo.Owner : 0;
    opened.Fd = fd;
    return 0;
  } else if (fd == -ENOENT) {
    return fd;
  }
  const int fd = host.OpenAt(found.At, found.Name, kLook, 0);
  if (fd < 0) return fd;
  Descriptor look(fd);
  if (const int rc = host.StatAt(fd, "", opened.Info, false); rc < 0) return rc;
  opened.Found = true;
  // Only a write asks whose directory it is.
  if (access != O_RDONLY) {
    if (const int rc = KnowDirectory(found); rc < 0) return rc;
    opened.DirectoryOwner = found.DirectoryInfo.Owner;
  }

  if (opened.Info.IsLink) {
    // Followed once: a link in its target's place by now was swapped in.
    if (!mayFollow) return Refuse(found.Rules);
    const HostFileInfo link = opened.Info;
    FoundName target;
    target.Rules = found.Rules;
    if (const int rc = StartWalk(found.At, false, target); rc < 0) return rc;
    target.Name = found.Name;
    target.NameMatched = true;
    target.DirectoryInfo = found.DirectoryInfo;
    target.DirectoryKnown = found.DirectoryKnown;
    int rc = FollowLastLink(target);
    if (rc == 0) rc = OpenFound(target, access, false, opened);
    found.Rules = target.Rules;
    if (rc < 0) return rc;
    HostFileInfo again;
    if (host.StatAt(found.At, found.Name, again, false) < 0 || !IsSameInode(again, link)) {
      host.Close(opened.Fd);
      opened.Fd = -1;
      return Refuse(found.Rules);
    }
    return 0;
  }

  if (opened.Info.IsDirectory) return -EISDIR;
  if (!opened.Info.IsRegular) return -ENXIO;
  int again = host.Reopen(fd, flags);
  if (again >= 0) {
    // Reopened through its own descriptor: the very inode that was looked at.
    opened.Fd = again;
    return 0;
  }
  if (again != -ENOSYS) return again;
  // Without /proc the name is opened once more, and must give the same file.
  again = host.OpenAt(found.At, found.Name, flags | O_NOFOLLOW, 0);
  if (again < 0) return again == -ELOOP ? Refuse(found.Rules) : again;
  HostFileInfo info;
  if (const int rc = host.StatOpen(again, info); rc < 0 || !IsSameInode(info, opened.Info)) {
    host.Close(again);
    return rc < 0 ? rc : Refuse(found.Rules);
  }
  opened.Info = info;
  opened.Fd = again;
  return 0;
}

}  // namespace

int OpenFoundFile(FoundName& found, int access, OpenedFile& opened) {
  int rc = OpenFound(found, access, true, opened);
  // Missing as spelled: the listing tells whether the host spells it otherwise.
  if (rc == -ENOENT && !opened.Found && MatchLastPart(found)) {
    rc = OpenFound(found, access, true, opened);
  }
  return rc;
}

int CreateFoundFile(FoundName& found, int access, std::uint32_t mode, OpenedFile& opened) {
  Host& host = CurrentHost();
  opened = OpenedFile{};
  Listing* kept = FreshBeforeChange(found.At);
  const int fd = host.OpenAt(found.At, found.Name,
                             access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                             static_cast<int>(mode & 0777));
  if (fd < 0) return fd;
  if (const int rc = host.StatOpen(fd, opened.Info); rc < 0) {
    // Made just now and known to no one: it goes again with the failure.
    host.Close(fd);
    host.UnlinkAt(found.At, found.Name);
    FoldChange(kept, found.At, "", "");
    return rc;
  }
  FoldChange(kept, found.At, "", found.Name, &found);
  opened.Fd = fd;
  opened.Found = true;
  if (KnowDirectory(found) == 0) opened.DirectoryOwner = found.DirectoryInfo.Owner;
  return 0;
}

int RemoveName(int directory, const std::string& name) {
  Listing* kept = FreshBeforeChange(directory);
  const int rc = CurrentHost().UnlinkAt(directory, name);
  if (rc == 0) FoldChange(kept, directory, name, "");
  return rc;
}

int RenameName(int directory, const std::string& from, const std::string& to) {
  Listing* kept = FreshBeforeChange(directory);
  const int rc = CurrentHost().RenameAt(directory, from, directory, to);
  if (rc == 0) FoldChange(kept, directory, from, to);
  return rc;
}

}  // namespace qp
