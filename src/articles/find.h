// Directory search by wildcard and attribute mask, one entry at a time, with
// the facts of the current entry as texts and numbers. Problems come back as
// a status; the search never raises a failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/channels/channels.h"
#include "io/files/files.h"  // SearchStatus and its values

namespace qp {

/// The caller's record of one search and its current entry: 128 characters,
/// created as 128 blanks. Bytes 0..20 hold the search state, 21 the attribute
/// byte, 22..23 the time word, 24..25 the date word, 26..29 the size (all
/// little-endian) and 30..42 the NUL-ended NAME.EXT; bytes 43..127 are never
/// touched.
using FindRecord = std::string;

/// The length of a FindRecord.
inline constexpr std::size_t kFindRecordSize = 128;

/// Byte offsets of the entry's facts in a FindRecord.
inline constexpr std::size_t kFindAttributeOffset = 21;
inline constexpr std::size_t kFindTimeOffset = 22;
inline constexpr std::size_t kFindDateOffset = 24;
inline constexpr std::size_t kFindSizeOffset = 26;
inline constexpr std::size_t kFindNameOffset = 30;

/// A mask of attribute bits that widens a search: 0 finds ordinary and
/// read-only files only.
using SearchAttributes = std::uint16_t;

inline constexpr SearchAttributes AttributeReadOnly = 0x01;
inline constexpr SearchAttributes AttributeHidden = 0x02;
inline constexpr SearchAttributes AttributeSystem = 0x04;
inline constexpr SearchAttributes AttributeVolume = 0x08;
inline constexpr SearchAttributes AttributeDirectory = 0x10;
inline constexpr SearchAttributes AttributeArchive = 0x20;

/// Starts a new search of `wildcard` (at most its first 79 characters, up to
/// a NUL) with `attributes`; on status 0 the record holds the first entry.
/// Only host names of the NAME.EXT form are listed, never one that begins
/// with a dot, and each listed name once, as the entry that opening it reaches.
void FindFirstEntry(FindRecord& record, std::string_view wildcard, SearchAttributes attributes,
                    SearchStatus& status);

/// Continues the search held in `record`; on status 0 it holds the next entry.
void FindNextEntry(FindRecord& record, SearchStatus& status);

/// The entry's name: the bytes from offset 30 up to the NUL.
std::string EntryName(const FindRecord& record);

/// The entry's date as MM-DD-YYYY from the date word.
std::string EntryDate(const FindRecord& record);

/// The entry's time as HH:MM:SS from the time word.
std::string EntryTime(const FindRecord& record);

/// The entry's size in bytes (4294967295 for anything larger).
std::uint32_t EntrySize(const FindRecord& record);

/// The entry's attribute byte, widened with its sign.
std::int16_t EntryAttribute(const FindRecord& record);

/// A name of the NAME.EXT form as a listing holds it: the up to 8 characters
/// before the dot, then the up to 3 after it, each part filled with NULs.
using PackedName = std::array<char, 11>;

/// `name` (its letter case kept) packed, when it has the shape of NAME.EXT:
/// 1 to 8 characters but NUL and dot, then, after one dot, 1 to 3 more;
/// nullopt for any other text, which no listed name equals. Texts of that
/// shape are packed alike only when they are equal; which characters a listed
/// name may hold is not looked at.
std::optional<PackedName> PackName(std::string_view name);

/// One listed entry: its facts as a record gets them, and what the listing saw
/// of its file. A large directory lists many thousand of these, so the device
/// its file lies on is the listing's, not the entry's, but for a few.
struct FoundEntry {
  PackedName Name{};                   ///< upper case
  std::uint8_t Attribute : 6 = 0;      ///< AttributeArchive and the bits below it
  std::uint8_t LowerCaseName : 1 = 0;  ///< the host spells the name in lower case
  std::uint8_t OtherDevice : 1 = 0;    ///< its file is not on the listing's device
  std::uint16_t Time = 0;
  std::uint16_t Date = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;  ///< in full; a record holds at most 4294967295
  std::int64_t ChangeTimeNs = 0;
};

/// A directory's entries in the order of the search, with the devices of
/// their files: the listing's one, and those of the entries marked
/// OtherDevice (each by its place in Entries, in order), such as links that
/// lead to another file system.
struct FoundListing {
  std::vector<FoundEntry> Entries;
  std::uint64_t Device = 0;
  std::vector<std::pair<std::size_t, std::uint64_t>> OtherDevices;
};

/// The entries that FindFirstEntry and FindNextEntry give for `wildcard` and
/// `attributes`, all at once and in their order, for a caller that keeps the
/// whole listing: it is then held once, by that caller. `status` is the one
/// FindFirstEntry would give; on any but Found the listing is empty.
FoundListing ListFoundEntries(std::string_view wildcard, SearchAttributes attributes,
                              SearchStatus& status);

/// Puts entry `at` of `listing` into `record` as the search puts its entries
/// there, ending any search the record held: FindNextEntry on it gives NoMore.
void PutFoundEntry(FindRecord& record, const FoundListing& listing, std::size_t at);

/// What the listing saw of the file of its entry `at`.
FileIdentity IdentityOf(const FoundListing& listing, std::size_t at);

/// What the listing saw of the file of the entry that the last successful
/// FindFirstEntry or FindNextEntry put into a record.
FileIdentity LastFoundIdentity();

/// How many more entries FindNextEntry will give on `record`.
std::size_t RemainingEntries(const FindRecord& record);

/// How many searches the library keeps a listing for; a search gives its
/// listing up when it ends, starts afresh on its record, or is the oldest of
/// too many abandoned ones.
std::size_t KeptSearchListings();

}  // namespace qp
