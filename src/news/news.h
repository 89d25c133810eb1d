// The three news-file writers: graphics, plain and colour article blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "io/channels/channels.h"
#include "io/text/charset.h"

namespace qp {

/// What the writers read of the run state besides the configuration.
struct NewsArticle {
  std::int16_t HeadlineColumn = 0;  ///< computed once per run
  std::int16_t ArticleNumber = 0;   ///< 1 creates the news files, later ones append
  std::string ArticleFile;          ///< blank-filled to 12 characters
  std::string ArticleDate;          ///< MM-DD-YYYY
  FileIdentity ArticleIdentity;     ///< what the listing saw of the article file
  /// How the article files are read.
  InputCharset Charset = InputCharset::Auto;
};

/// What the three news files' names end in after OutputPath + ConferenceName,
/// in the order a run writes them: graphics, plain, colour.
inline constexpr std::array<std::string_view, 3> kNewsFileSuffixes = {"G.NWS", ".NWS", "C.NWS"};

/// Appends the article's block to OutputPath + ConferenceName + "G.NWS".
void WriteGraphicsNews(const NewsConfig& config, const NewsArticle& article);

/// Appends the article's block to OutputPath + ConferenceName + ".NWS".
void WritePlainNews(const NewsConfig& config, const NewsArticle& article);

/// Appends the article's block to OutputPath + ConferenceName + "C.NWS".
void WriteColourNews(const NewsConfig& config, const NewsArticle& article);

/// Appends the article's blocks to the three news files, as the three
/// writers above one after the other do; a large article's body, which the
/// plain and colour files take from the graphics file, is read from there
/// once for both.
void WriteArticleNews(const NewsConfig& config, const NewsArticle& article);

}  // namespace qp
