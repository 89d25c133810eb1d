// A news configuration in the colours the news tests expect, and an
// article's blocks written as a run writes them: what the news tests and the
// writers' benchmark share.
#pragma once

#include <string>
#include <utility>

#include "config/config.h"
#include "news/news.h"
#include "support/write_file.h"

namespace qp::test {

/// A configuration that writes to the current directory, with bright blue
/// frames, bright white on blue headings and cyan bodies.
inline NewsConfig ColouredNewsConfig(std::string headline, std::string conference,
                                     std::string top_line, std::string bottom_line) {
  NewsConfig config;
  config.Headline = std::move(headline);
  config.ConferenceName = std::move(conference);
  config.TopLine = std::move(top_line);
  config.BottomLine = std::move(bottom_line);
  config.FrameColour = "1;34m";
  config.HeadingColour = "1;37;44m";
  config.BodyColour = "0;36m";
  return config;
}

/// The article's block in the three news files, by the writers in the run's
/// order, its file seen as a listing would see it now.
inline void WriteNewsBlocks(const NewsConfig& config, NewsArticle& article) {
  article.ArticleIdentity = IdentityOf(article.ArticleFile);
  WriteGraphicsNews(config, article);
  WritePlainNews(config, article);
  WriteColourNews(config, article);
}

}  // namespace qp::test
