// A cheap check that bytes are a JPEG file: start-of-image marker first, end-of-image last.
#pragma once

#include <string_view>

namespace qz::server {

/// True when the bytes open with FF D8 FF and close with FF D9.
bool looksLikeJpeg(std::string_view bytes);

}  // namespace qz::server
