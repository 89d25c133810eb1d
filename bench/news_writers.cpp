// Writes the three news files of a generated conference: articles A0001.TXT
// to the given count, in the current directory, newest first as listed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "io/base/failure.h"
#include "io/base/numbers.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "news/news.h"
#include "support/news_writing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: news_writers ARTICLE-COUNT (run in the articles' directory)\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);

  const qp::NewsConfig config = qp::test::ColouredNewsConfig("Quillpost Benchmark Gazette", "BENCH",
                                                             "----- Top of the article -----",
                                                             "----- End of the article -----");

  qp::NewsArticle article;
  article.ArticleDate = "12-31-1992";
  try {
    article.HeadlineColumn =
        qp::RoundToInteger(static_cast<float>(39.0 - config.Headline.size() / 2.0));
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "A%04d.TXT   ", i);
      article.ArticleNumber = static_cast<std::int16_t>(i);
      article.ArticleFile = name;
      qp::test::WriteNewsBlocks(config, article);
    }
    // The writers write aside, as a run does; the run puts the files in place.
    qp::PutAsideFilesInPlace();
  } catch (const qp::Failure& failure) {
    std::fprintf(stderr, "news_writers: %s (code %d) at label %u\n",
                 std::string(qp::FailureText(failure.Code)).c_str(),
                 qp::FailureNumber(failure.Code), static_cast<unsigned>(failure.Line));
    qp::CloseAllChannels();
    return 1;
  }
  return 0;
}
