// JPEG marker check.
#include "server/jpeg.hpp"

namespace qz::server {

// Tests only the edges of the data: it must start with FF D8 FF and its last two bytes must be FF
// D9.
bool looksLikeJpeg(std::string_view bytes) {
    if (bytes.size() < 6) return false;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::size_t n = bytes.size();
    return at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF && at(n - 2) == 0xFF &&
           at(n - 1) == 0xD9;
}

}  // namespace qz::server
