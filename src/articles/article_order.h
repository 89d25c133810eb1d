// The article files in the order of a run, found and ordered in the process:
// by the date text as the sort filter orders the work list, or newest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/channels/channel_output.h"
#include "io/channels/channels.h"

namespace qp {

/// One article file as the directory search gives it.
struct ArticleEntry {
  std::string Name;  ///< NAME.EXT, upper case
  std::string Date;  ///< MM-DD-YYYY
  /// The date word above the time word: a greater stamp is a later time.
  std::uint32_t Stamp = 0;
  FileIdentity Identity;  ///< what the listing saw of the file
};

/// Gives `take` the files that `wildcard` matches, one at a time in the
/// order of the directory search, under the labels of the work list's making
/// (7000 for the first, 7020 for the others), and remembers each for
/// FindListedArticle. Fails with 99 at label 7000 when nothing matches, with
/// 67 when no descriptor is left to list with.
void ListArticleEntries(std::string_view wildcard,
                        const std::function<void(const ArticleEntry&)>& take);

/// The files that `wildcard` matches, in the order of the directory search,
/// with the labels of the work list's making (7000 to 7020), and remembered
/// for FindListedArticle. Fails with 99 at label 7000 when nothing matches,
/// with 67 when no descriptor is left to list with.
std::vector<ArticleEntry> FindArticleEntries(std::string_view wildcard);

/// What the last FindArticleEntries saw of the file `name` (an entry's name,
/// blanks after it ignored); nullptr when it listed no such name.
std::optional<FileIdentity> FindListedArticle(std::string_view name);

/// How many files the last FindArticleEntries listed.
std::size_t ListedArticleCount();

/// The work list: the directory search's lines, which the SORT filter reads.
inline constexpr std::string_view kWorkListName = "QUILPOST.WRK";

/// The sorted list: the lines in the order the run writes the articles.
inline constexpr std::string_view kSortedListName = "QUILPOST.DAT";

/// How many characters a name fills on a line of the lists, blanks after it.
inline constexpr std::size_t kListNameWidth = 12;

/// Prints the line of the work list and the sorted list for `entry` on the
/// channel `number`: the quoted name, a tab to column 14, the quoted date and
/// the line's end.
void PrintArticleListLine(int number, const ArticleEntry& entry);

/// The same line printed on `out`, as the order in the process reads it.
void PrintArticleListLine(PrintedText& out, const ArticleEntry& entry);

/// Puts `entries` in the order SORT /R /+15 gives their work-list lines.
void OrderByDateText(std::vector<ArticleEntry>& entries);

/// Puts `entries` newest first by file date and time; equal times keep
/// their order.
void OrderNewestFirst(std::vector<ArticleEntry>& entries);

/// BuildArticleList's work, newest first by file date and time: the sorted
/// list QUILPOST.DAT is written from the ordered entries, with no sort
/// command, and no QUILPOST.WRK stays.
void BuildArticleListNewestFirst(std::string_view wildcard);

}  // namespace qp
