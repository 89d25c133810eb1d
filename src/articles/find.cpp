#include "articles/find.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "io/base/ascii.h"
#include "io/base/failure.h"
#include "io/files/files.h"
#include "io/files/names.h"
#include "io/host/clock.h"

namespace qp {
namespace {

// The system's search takes the wildcard as a NUL-ended string in 80 bytes.
constexpr std::size_t kWildcardLimit = 79;

// Search state at offsets 0..20: a marker, the search's id and the index of
// the next entry of its listing.
constexpr std::size_t kStateMarkerOffset = 0;
constexpr std::size_t kStateIdOffset = 1;
constexpr std::size_t kStateIndexOffset = 5;
constexpr std::size_t kStateSize = 21;
constexpr unsigned char kActiveMarker = 0xA5;
constexpr std::size_t kEntryEnd = kFindNameOffset + 13;

// Each listing is kept only until its search delivers its last entry, or
// starts afresh; searches given up halfway are bounded by this many slots,
// the oldest giving way to a new one.
constexpr std::size_t kKeptListingLimit = 16;

static_assert(sizeof(FoundEntry) <= 40, "a listing of many thousand entries holds one each");

struct KeptListing {
  std::uint32_t Id = 0;  // 0: the slot is free
  FoundListing Listing;
};

std::array<KeptListing, kKeptListingLimit> g_searches;
std::uint32_t g_last_id = 0;
FileIdentity g_last_found;

void GiveUp(KeptListing& search) {
  search.Id = 0;
  search.Listing = FoundListing();
}

KeptListing* FindKept(std::uint32_t id) {
  if (id == 0) return nullptr;
  for (KeptListing& search : g_searches) {
    if (search.Id == id) return &search;
  }
  return nullptr;
}

// A free slot, else the one of the oldest search, which is given up.
KeptListing& TakeSlot() {
  KeptListing* oldest = &g_searches[0];
  for (KeptListing& search : g_searches) {
    if (search.Id == 0) return search;
    if (search.Id < oldest->Id) oldest = &search;
  }
  GiveUp(*oldest);
  return *oldest;
}

std::uint32_t NewId() {
  if (++g_last_id == 0) {
    // Ids must grow for the oldest-first rule; after a wrap every old search is
    // given up rather than mistaken for a new one.
    for (KeptListing& search : g_searches) GiveUp(search);
    g_last_id = 1;
  }
  return g_last_id;
}

void PutWord(FindRecord& record, std::size_t offset, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    record[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

std::uint32_t GetWord(const FindRecord& record, std::size_t offset, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(record[offset + i])) << (8 * i);
  }
  return value;
}

void WriteState(FindRecord& record, std::uint32_t id, std::uint32_t index) {
  std::fill(record.begin(), record.begin() + kStateSize, '\0');
  record[kStateMarkerOffset] = static_cast<char>(kActiveMarker);
  PutWord(record, kStateIdOffset, id, 4);
  PutWord(record, kStateIndexOffset, index, 4);
}

void WriteFinishedState(FindRecord& record) {
  std::fill(record.begin(), record.begin() + kStateSize, '\0');
}

bool ReadState(const FindRecord& record, std::uint32_t& id, std::uint32_t& index) {
  if (record.size() < kEntryEnd) return false;
  if (static_cast<unsigned char>(record[kStateMarkerOffset]) != kActiveMarker) return false;
  id = GetWord(record, kStateIdOffset, 4);
  index = GetWord(record, kStateIndexOffset, 4);
  return true;
}

// The packed name as NAME.EXT, NUL-ended and filled with NULs.
std::array<char, 13> SpelledName(const PackedName& name) {
  std::array<char, 13> spelled{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 8 && name[i] != '\0'; ++i) spelled[at++] = name[i];
  if (name[8] != '\0') {
    spelled[at++] = '.';
    for (std::size_t i = 8; i < name.size() && name[i] != '\0'; ++i) spelled[at++] = name[i];
  }
  return spelled;
}

void WriteEntry(FindRecord& record, const FoundListing& listing, std::size_t at) {
  const FoundEntry& entry = listing.Entries[at];
  record[kFindAttributeOffset] = static_cast<char>(entry.Attribute);
  PutWord(record, kFindTimeOffset, entry.Time, 2);
  PutWord(record, kFindDateOffset, entry.Date, 2);
  PutWord(record, kFindSizeOffset,
          entry.Size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.Size), 4);
  const std::array<char, 13> name = SpelledName(entry.Name);
  std::copy(name.begin(), name.end(), record.begin() + kFindNameOffset);
  g_last_found = IdentityOf(listing, at);
}

bool IsNameCharacter(unsigned char c) {
  return c > ' ' && c < 127 && c != '.' && IsFileNameCharacter(c);
}

// True when `name` has the NAME.EXT form: 1 to 8 characters, optionally a dot
// and 1 to 3 more, none of them one that file names refuse.
bool FitsShortName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) return false;
  for (const char c : base) {
    if (!IsNameCharacter(static_cast<unsigned char>(c))) return false;
  }
  for (const char c : extension) {
    if (!IsNameCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// Far enough outside the representable years in any time zone that clamping
// the local time gives the same result, and near enough for every host's
// local-time conversion.
constexpr std::int64_t kEarliestTime = DaysFromCivil(1980, 1, 1) * 86400 - 2 * 86400;
constexpr std::int64_t kLatestTime = DaysFromCivil(2108, 1, 1) * 86400 + 2 * 86400;

void SetDateAndTime(std::int64_t modified, FoundEntry& entry) {
  LocalTime t = ToLocalTime(std::clamp(modified, kEarliestTime, kLatestTime));
  const auto key = [](const LocalTime& v) {
    return std::array<int, 6>{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second};
  };
  const LocalTime earliest{1980, 1, 1, 0, 0, 0};
  const LocalTime latest{2107, 12, 31, 23, 59, 59};
  if (key(t) < key(earliest)) t = earliest;
  if (key(t) > key(latest)) t = latest;
  entry.Date = static_cast<std::uint16_t>(((t.Year - 1980) << 9) | (t.Month << 5) | t.Day);
  // A leap second (60) still fits the five bits of seconds / 2.
  entry.Time = static_cast<std::uint16_t>((t.Hour << 11) | (t.Minute << 5) | (t.Second / 2));
}

// In the order of the spelled names, told from the packed ones: where one
// name's part before the dot ends, its dot, or its end, meets the other's
// character there. No name holds a dot or a character above 126.
bool ListedBefore(const FoundEntry& a, const FoundEntry& b) {
  for (std::size_t i = 0; i < 8; ++i) {
    char x = a.Name[i];
    char y = b.Name[i];
    if (x == y) {
      if (x == '\0') break;
      continue;
    }
    if (x == '\0') x = a.Name[8] != '\0' ? '.' : '\0';
    if (y == '\0') y = b.Name[8] != '\0' ? '.' : '\0';
    return x < y;
  }
  return std::memcmp(a.Name.data() + 8, b.Name.data() + 8, 3) < 0;
}

// Turns a host entry into a listable one; false when its name does not fit.
bool MakeEntry(const DirectoryEntry& host, FoundEntry& entry) {
  const std::string_view name = host.Name;
  // A leading dot marks the host's hidden files, which have no NAME.EXT
  // form: the name behind the dot would open another file, or none.
  if (!name.empty() && name.front() == '.') return false;
  if (!FitsShortName(name)) return false;
  const std::optional<PackedName> packed = PackName(name);
  if (!packed) return false;
  unsigned char attribute = 0;
  if (host.IsDirectory) {
    attribute |= AttributeDirectory;
  } else {
    attribute |= AttributeArchive;
    if (host.IsReadOnly) attribute |= AttributeReadOnly;
  }

  for (std::size_t i = 0; i < packed->size(); ++i) entry.Name[i] = AsciiUpper((*packed)[i]);
  entry.Attribute = attribute;
  SetDateAndTime(host.ModifiedTime, entry);
  entry.Inode = host.Inode;
  entry.Size = host.Size;
  entry.ChangeTimeNs = host.ChangeTimeNs;
  // Opened by that spelling at once, the name needs no look-up in other cases.
  bool lower = *packed != entry.Name;
  for (std::size_t i = 0; lower && i < packed->size(); ++i) {
    lower = (*packed)[i] == AsciiLower(entry.Name[i]);
  }
  entry.LowerCaseName = lower;
  return true;
}

// False when the mask leaves the entry out.
bool Admitted(const FoundEntry& entry, SearchAttributes mask) {
  const unsigned char widening = AttributeHidden | AttributeSystem | AttributeDirectory;
  return (entry.Attribute & widening & ~mask) == 0;
}

bool SameName(const FoundEntry& a, const FoundEntry& b) { return a.Name == b.Name; }

// Puts the entries in the order of their names, stably, and their devices
// alongside: only their places are sorted, which takes less room than the
// entries would.
void SortByName(std::vector<FoundEntry>& found, std::vector<std::uint64_t>& devices) {
  std::vector<std::uint32_t> order(found.size());
  for (std::uint32_t at = 0; at < order.size(); ++at) order[at] = at;
  std::stable_sort(order.begin(), order.end(), [&found](std::uint32_t a, std::uint32_t b) {
    return ListedBefore(found[a], found[b]);
  });
  // Each cycle of the order in turn: place `at` takes the entry of place
  // order[at], and is marked done.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    const FoundEntry entry = found[start];
    const std::uint64_t device = devices[start];
    std::size_t at = start;
    for (;;) {
      const std::size_t from = order[at];
      order[at] = static_cast<std::uint32_t>(at);
      if (from == start) break;
      found[at] = found[from];
      devices[at] = devices[from];
      at = from;
    }
    found[at] = entry;
    devices[at] = device;
  }
}

// Lists the entries that `wildcard` matches, sorted; returns the status.
SearchStatus ListMatches(std::string_view wildcard, SearchAttributes mask, FoundListing& listing) {
  std::size_t split = wildcard.find_last_of("\\/");
  if (split == std::string_view::npos) {
    split = wildcard.size() >= 2 && wildcard[1] == ':' ? 2 : 0;
  } else {
    ++split;
  }
  const std::string_view directory = wildcard.substr(0, split);
  const std::string_view pattern = wildcard.substr(split);

  std::vector<FoundEntry>& found = listing.Entries;
  // The device of each entry, until the entries have their places.
  std::vector<std::uint64_t> devices;
  SearchStatus listed = SearchStatus::Found;
  try {
    // Only the names that match are looked at further, one at a time.
    listed = ListDirectoryEach(
        directory, pattern,
        [&](std::size_t count) {
          found.reserve(count);
          devices.reserve(count);
        },
        [&](const DirectoryEntry& host) {
          FoundEntry entry;
          if (MakeEntry(host, entry) && MatchesWildcard(SpelledName(entry.Name).data(), pattern)) {
            found.push_back(entry);
            devices.push_back(host.Device);
          }
        });
  } catch (const Failure&) {
    // A directory part that file names refuse cannot exist.
    return SearchStatus::NoPath;
  }
  if (listed != SearchStatus::Found) return listed;
  // The listing comes in the byte order of the host's names, which a stable
  // sort keeps among names that differ in letter case only. Most listings
  // are in order already.
  if (!std::is_sorted(found.begin(), found.end(), ListedBefore)) SortByName(found, devices);
  // Host names that differ in letter case only give one listed name, which
  // opening reaches as the exact upper-case spelling, else the first in byte
  // order: that entry alone stands for the name, whatever the mask says of it.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < found.size(); ++at) {
    // Each place before `kept` took its own entry until one was left out, a
    // later one after that: found[at - 1] still has the name listed there.
    if (at > 0 && SameName(found[at], found[at - 1])) continue;
    if (!Admitted(found[at], mask)) continue;
    found[kept] = found[at];
    devices[kept] = devices[at];
    ++kept;
  }
  found.resize(kept);
  devices.resize(kept);
  // The listing's device is the one that most entries lie on, when one
  // does: a vote in one pass, which needs no room for counting.
  std::size_t votes = 0;
  for (const std::uint64_t device : devices) {
    if (votes == 0) listing.Device = device;
    if (device == listing.Device) {
      ++votes;
    } else {
      --votes;
    }
  }
  for (std::size_t at = 0; at < kept; ++at) {
    found[at].OtherDevice = devices[at] != listing.Device;
    if (found[at].OtherDevice) listing.OtherDevices.emplace_back(at, devices[at]);
  }
  return found.empty() ? SearchStatus::NoMatch : SearchStatus::Found;
}

// Gives up the search that `record` holds, if any: FindNextEntry on it then gives NoMore.
void EndSearch(FindRecord& record) {
  if (record.size() < kEntryEnd) record.resize(kFindRecordSize, ' ');
  std::uint32_t id = 0;
  std::uint32_t index = 0;
  if (ReadState(record, id, index)) {
    if (KeptListing* kept = FindKept(id)) GiveUp(*kept);
  }
  WriteFinishedState(record);
}

}  // namespace

std::optional<PackedName> PackName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  PackedName packed{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < 2 && at < name.size(); ++part) {
    const std::size_t room = part == 0 ? 8 : 3;
    std::size_t length = 0;
    for (; at < name.size() && name[at] != '.'; ++at, ++length) {
      if (name[at] == '\0' || length == room) return std::nullopt;
      packed[8 * part + length] = name[at];
    }
    if (length == 0) return std::nullopt;
    // The dot ends the part before it; nothing but an extension follows.
    if (at < name.size() && (part == 1 || ++at == name.size())) return std::nullopt;
  }
  return packed;
}

FoundListing ListFoundEntries(std::string_view wildcard, SearchAttributes attributes,
                              SearchStatus& status) {
  FoundListing listing;
  const std::string_view cut = wildcard.substr(0, std::min(wildcard.find('\0'), kWildcardLimit));
  if (cut.empty()) {
    status = SearchStatus::NoMatch;
    return listing;
  }
  try {
    status = ListMatches(cut, attributes, listing);
  } catch (const std::bad_alloc&) {
    status = SearchStatus::OutOfMemory;
  }
  if (status != SearchStatus::Found) listing = FoundListing();
  return listing;
}

void PutFoundEntry(FindRecord& record, const FoundListing& listing, std::size_t at) {
  EndSearch(record);
  WriteEntry(record, listing, at);
}

FileIdentity IdentityOf(const FoundListing& listing, std::size_t at) {
  const FoundEntry& entry = listing.Entries[at];
  std::uint64_t device = listing.Device;
  if (entry.OtherDevice) {
    device =
        std::lower_bound(listing.OtherDevices.begin(), listing.OtherDevices.end(), at,
                         [](const auto& other, std::size_t place) { return other.first < place; })
            ->second;
  }
  return FileIdentity{device, entry.Inode, entry.Size, entry.ChangeTimeNs,
                      entry.LowerCaseName != 0};
}

void FindFirstEntry(FindRecord& record, std::string_view wildcard, SearchAttributes attributes,
                    SearchStatus& status) {
  EndSearch(record);

  FoundListing found = ListFoundEntries(wildcard, attributes, status);
  if (status != SearchStatus::Found) return;
  WriteEntry(record, found, 0);
  if (found.Entries.size() == 1) return;
  KeptListing& kept = TakeSlot();
  kept.Id = NewId();
  kept.Listing = std::move(found);
  WriteState(record, kept.Id, 1);
}

void FindNextEntry(FindRecord& record, SearchStatus& status) {
  std::uint32_t id = 0;
  std::uint32_t index = 0;
  KeptListing* kept = ReadState(record, id, index) ? FindKept(id) : nullptr;
  if (kept == nullptr || index >= kept->Listing.Entries.size()) {
    if (kept != nullptr) GiveUp(*kept);
    if (record.size() >= kEntryEnd) WriteFinishedState(record);
    status = SearchStatus::NoMore;
    return;
  }
  WriteEntry(record, kept->Listing, index);
  if (index + 1 == kept->Listing.Entries.size()) {
    // The last entry: nothing more to keep; the next call ends the list.
    GiveUp(*kept);
    WriteFinishedState(record);
  } else {
    WriteState(record, id, index + 1);
  }
  status = SearchStatus::Found;
}

std::string EntryName(const FindRecord& record) {
  if (record.size() < kEntryEnd) return {};
  const std::string_view name(record.data() + kFindNameOffset, 13);
  return std::string(name.substr(0, name.find('\0')));
}

namespace {

void AppendTwoDigits(std::string& text, unsigned value) {
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string EntryDate(const FindRecord& record) {
  const std::uint32_t word = record.size() < kEntryEnd ? 0 : GetWord(record, kFindDateOffset, 2);
  const unsigned year = 1980 + (word >> 9);
  std::string text;
  AppendTwoDigits(text, (word >> 5) & 0x0F);
  text += '-';
  AppendTwoDigits(text, word & 0x1F);
  text += '-';
  AppendTwoDigits(text, year / 100);
  AppendTwoDigits(text, year % 100);
  return text;
}

std::string EntryTime(const FindRecord& record) {
  const std::uint32_t word = record.size() < kEntryEnd ? 0 : GetWord(record, kFindTimeOffset, 2);
  std::string text;
  AppendTwoDigits(text, word >> 11);
  text += ':';
  AppendTwoDigits(text, (word >> 5) & 0x3F);
  text += ':';
  AppendTwoDigits(text, 2 * (word & 0x1F));
  return text;
}

std::uint32_t EntrySize(const FindRecord& record) {
  return record.size() < kEntryEnd ? 0 : GetWord(record, kFindSizeOffset, 4);
}

std::int16_t EntryAttribute(const FindRecord& record) {
  if (record.size() < kEntryEnd) return 0;
  return static_cast<std::int16_t>(static_cast<signed char>(record[kFindAttributeOffset]));
}

FileIdentity LastFoundIdentity() { return g_last_found; }

std::size_t RemainingEntries(const FindRecord& record) {
  std::uint32_t id = 0;
  std::uint32_t index = 0;
  const KeptListing* kept = ReadState(record, id, index) ? FindKept(id) : nullptr;
  if (kept == nullptr) return 0;
  const std::size_t size = kept->Listing.Entries.size();
  return index >= size ? 0 : size - index;
}

std::size_t KeptSearchListings() {
  return static_cast<std::size_t>(std::count_if(g_searches.begin(), g_searches.end(),
                                                [](const KeptListing& s) { return s.Id != 0; }));
}

}  // namespace qp
