// The article body copy: an article file's centred title and its lines.
#pragma once

#include <string>
#include <string_view>

#include "io/channels.h"
#include "io/charset.h"

namespace qp {

/// Copies the article file's centred title and its lines into the news
/// channel, when the file is still the one that the listing saw (`identity`);
/// a UTF-8 article (as `charset` decides) is translated line by line.
void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity,
                     InputCharset charset);

/// The title CopyArticleBody gives the article file, read alone.
std::string ReadArticleTitle(std::string_view articleFile, InputCharset charset);

}  // namespace qp
