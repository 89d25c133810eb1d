// The article body copy: an article file's centred title and its lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/channels/channel_numbers.h"
#include "io/channels/channels.h"
#include "io/text/charset.h"

namespace qp {

/// Copies the article file's centred title and its lines into the news
/// channel (or `output`), when the file is still the one that the listing saw
/// (`identity`); a UTF-8 article (as `charset` decides) is translated line by
/// line.
void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity,
                     InputCharset charset, int output = kNewsChannel);

/// The size of the body that the last CopyArticleBody gave, when it copied
/// this file in this charset; else 0.
std::uint64_t KeptBodySize(const FileIdentity& identity, InputCharset charset);

/// CopyArticleBody into channel `first` and then `second`; a body kept from
/// the copy before is read once for both.
void CopyArticleBodyTwice(std::string_view articleFile, const FileIdentity& identity,
                          InputCharset charset, int first, int second);

/// An article's title as CopyArticleBody gives it, and the charset that the
/// article was read in (never Auto).
struct ArticleTitle {
  std::string Text;
  InputCharset ReadAs = InputCharset::Cp437;
};

/// The title of the article file, read alone.
ArticleTitle ReadArticleTitle(std::string_view articleFile, InputCharset charset);

}  // namespace qp
