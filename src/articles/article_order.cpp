#include "articles/article_order.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "articles/find.h"
#include "io/base/failure.h"
#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "sort/sort.h"

namespace qp {
namespace {

std::uint32_t ReadWord(const FindRecord& record, std::size_t offset) {
  return static_cast<unsigned char>(record[offset]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(record[offset + 1])) << 8;
}

ArticleEntry EntryOf(const FindRecord& record) {
  return {EntryName(record), EntryDate(record),
          ReadWord(record, kFindDateOffset) << 16 | ReadWord(record, kFindTimeOffset),
          LastFoundIdentity()};
}

// The names the last listing gave, with what it saw of their files: the
// search's own entries, which a directory of many thousand articles holds
// once.
FoundListing g_listed;

// Where each name of the listing lies in it, looked up by a hash of the
// name: one probe of memory for most, where a search of the sorted names
// would miss the cache at each of its steps. A power of two slots, at least
// twice as many as names, each the place of one name, or all bits set in
// those that hold none. Fewer names than 65535 need 16 bits for a place, as
// a run's always do (it refuses more than 32767 articles); more need 32.
std::vector<std::uint16_t> g_narrow_slots;
std::vector<std::uint32_t> g_wide_slots;

std::size_t SlotOf(const PackedName& name, std::size_t slots) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::memcpy(&head, name.data(), 8);
  std::memcpy(&tail, name.data() + name.size() - 8, 8);
  std::uint64_t hash = (head ^ tail * 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
  hash ^= hash >> 31;
  return static_cast<std::size_t>(hash) & (slots - 1);
}

template <typename Slot>
void FillSlots(std::vector<Slot>& slots) {
  constexpr Slot kNone = std::numeric_limits<Slot>::max();
  std::size_t count = 16;
  const std::vector<FoundEntry>& listed = g_listed.Entries;
  while (count < 2 * listed.size()) count *= 2;
  slots.assign(count, kNone);
  for (std::size_t at = 0; at < listed.size(); ++at) {
    // Of names alike, the first in the list is the one found.
    for (std::size_t slot = SlotOf(listed[at].Name, count);; slot = (slot + 1) & (count - 1)) {
      if (slots[slot] == kNone) {
        slots[slot] = static_cast<Slot>(at);
        break;
      }
      if (listed[slots[slot]].Name == listed[at].Name) break;
    }
  }
}

template <typename Slot>
std::optional<std::size_t> LookUpListed(const std::vector<Slot>& slots, const PackedName& wanted) {
  constexpr Slot kNone = std::numeric_limits<Slot>::max();
  const std::size_t count = slots.size();
  if (count == 0) return std::nullopt;
  for (std::size_t slot = SlotOf(wanted, count);; slot = (slot + 1) & (count - 1)) {
    if (slots[slot] == kNone) return std::nullopt;
    if (g_listed.Entries[slots[slot]].Name == wanted) return slots[slot];
  }
}

void IndexListed() {
  if (g_listed.Entries.size() < std::numeric_limits<std::uint16_t>::max()) {
    FillSlots(g_narrow_slots);
  } else {
    FillSlots(g_wide_slots);
  }
}

// One line of the lists, on a channel or into a text.
template <typename Out>
void PrintListLine(Out& out, const ArticleEntry& entry) {
  constexpr std::string_view kQuote = "\"";
  PrintText(out, kQuote);
  PrintText(out, entry.Name);
  TabTo(out, 14);
  PrintText(out, kQuote);
  PrintText(out, kQuote);
  PrintText(out, entry.Date);
  PrintText(out, kQuote);
  EndLine(out);
}

}  // namespace

void ListArticleEntries(std::string_view wildcard,
                        const std::function<void(const ArticleEntry&)>& take) {
  LabelScope scope(7000);
  // The last listing is given up before the next is made.
  g_listed = FoundListing();
  std::vector<std::uint16_t>().swap(g_narrow_slots);
  std::vector<std::uint32_t>().swap(g_wide_slots);
  SearchStatus status = SearchStatus::Found;
  g_listed = ListFoundEntries(wildcard, 0, status);
  // Without a descriptor to list with, the run cannot tell whether any file matches.
  if (status == SearchStatus::NoHandle) RaiseFileFailure(FailureCode::TooManyFiles, wildcard, 0);
  if (status != SearchStatus::Found) RaiseFailure(FailureCode::NoArticleFile);
  FindRecord record(kFindRecordSize, ' ');
  for (std::size_t at = 0; at < g_listed.Entries.size(); ++at) {
    PutFoundEntry(record, g_listed, at);
    if (at > 0) scope.Set(7020);
    take(EntryOf(record));
    scope.Set(7010);
  }
  IndexListed();
}

std::vector<ArticleEntry> FindArticleEntries(std::string_view wildcard) {
  std::vector<ArticleEntry> entries;
  ListArticleEntries(wildcard, [&](const ArticleEntry& entry) { entries.push_back(entry); });
  return entries;
}

std::optional<FileIdentity> FindListedArticle(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Looked for as the list holds its names, packed: a text of no listed
  // form is none of them.
  const std::optional<PackedName> wanted = PackName(name);
  if (!wanted) return std::nullopt;
  const std::optional<std::size_t> at = g_wide_slots.empty() ? LookUpListed(g_narrow_slots, *wanted)
                                                             : LookUpListed(g_wide_slots, *wanted);
  if (!at) return std::nullopt;
  return IdentityOf(g_listed, *at);
}

std::size_t ListedArticleCount() { return g_listed.Entries.size(); }

void PrintArticleListLine(int number, const ArticleEntry& entry) { PrintListLine(number, entry); }

void PrintArticleListLine(PrintedText& out, const ArticleEntry& entry) {
  PrintListLine(out, entry);
}

void OrderByDateText(std::vector<ArticleEntry>& entries) {
  // The filter's own order, from the lines the work list would hold; a
  // directory lists each name once, so a line's name finds its entry again.
  PrintedText work_list;
  std::map<std::string, ArticleEntry> by_name;
  for (ArticleEntry& entry : entries) {
    PrintArticleListLine(work_list, entry);
    by_name.emplace(entry.Name, std::move(entry));
  }
  const std::string sorted = SortLines(work_list.Bytes, SortOptions{true, 15});
  entries.clear();
  for (std::size_t start = 0; start < sorted.size();) {
    const std::size_t end = sorted.find('\n', start);
    std::string name = sorted.substr(start + 1, kListNameWidth);
    name.erase(name.find_last_not_of(' ') + 1);
    entries.push_back(std::move(by_name.at(name)));
    start = end == std::string::npos ? sorted.size() : end + 1;
  }
}

void OrderNewestFirst(std::vector<ArticleEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ArticleEntry& a, const ArticleEntry& b) { return a.Stamp > b.Stamp; });
}

void BuildArticleListNewestFirst(std::string_view wildcard) {
  std::vector<ArticleEntry> entries = FindArticleEntries(wildcard);
  LabelScope scope(7030);
  OrderNewestFirst(entries);
  // As the sort step leaves them: a work list of an earlier run is gone,
  // and the sorted list is the run's own file.
  OpenFreshChannel(kListChannel, kWorkListName);
  CloseChannels({kListChannel});
  DeleteOwnFile(kWorkListName);
  OpenFreshChannel(kListChannel, kSortedListName);
  for (const ArticleEntry& entry : entries) PrintArticleListLine(kListChannel, entry);
  CloseChannels({kListChannel});
}

}  // namespace qp
