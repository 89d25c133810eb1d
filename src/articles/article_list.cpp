#include "articles/article_list.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "articles/article_order.h"
#include "io/base/failure.h"
#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "io/files/lookup.h"
#include "io/host/command.h"

namespace qp {
namespace {

constexpr std::string_view kSortFilter = "SORT";
// Descending, from the date in column 15.
const std::vector<std::string> SortArguments = {"SORT", "/R", "/+15"};

}  // namespace

void BuildArticleList(std::string_view wildcard) {
  LabelScope scope(7000);
  // The work files are always the run's own: a link, pipe or stale file of
  // the name, in any letter case, would be written through or read back.
  OpenFreshChannel(kListChannel, kWorkListName);
  // Each line as its entry is found: a large directory is never held twice.
  ListArticleEntries(wildcard,
                     [](const ArticleEntry& entry) { PrintArticleListLine(kListChannel, entry); });

  scope.Set(7030);
  CloseChannels({kListChannel});
  const std::string filter = FilterPath(kSortFilter);
  // The filter gets both files as descriptors: no name is opened again
  // between the run making them and the filter using them.
  const Descriptor work(OpenOwnFileForReading(kWorkListName));
  const int sorted = MakeOwnFile(kSortedListName);
  if (const int status = RunFilter(filter, SortArguments, work.Fd, sorted); status != 0) {
    RaiseFilterFailure(filter, status);
  }
  DeleteOwnFile(kWorkListName);
}

}  // namespace qp
