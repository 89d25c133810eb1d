// The article body copy: an article file's centred title and its lines.
#pragma once

#include <string_view>

namespace qp {

/// Copies the article file's centred title and its lines into the news channel.
void CopyArticleBody(std::string_view articleFile);

}  // namespace qp
