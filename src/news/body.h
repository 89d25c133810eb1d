// The article body copy: an article file's centred title and its lines.
#pragma once

#include <string_view>

#include "io/channels.h"

namespace qp {

/// Copies the article file's centred title and its lines into the news
/// channel, when the file is still the one that the listing saw (`identity`).
void CopyArticleBody(std::string_view articleFile, const FileIdentity& identity);

}  // namespace qp
