// Reading and printing broadcast positions.
#include "start_time.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace broadcast {
namespace {

// Converts between typed start positions and seconds. parseStartSeconds splits the text at its
// colons and hands each part to number, which lets through digits and dots alone, so signs, spaces
// and exponents are refused before strtod runs; a second dot stops strtod early and is refused
// too.
std::optional<double> number(const std::string& text, bool whole) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    if (whole && text.find('.') != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> parseStartSeconds(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    parts.push_back(text.substr(from));
    if (parts.size() > 3) return std::nullopt;
    double total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::optional<double> v = number(parts[i], !last);
        if (!v) return std::nullopt;
        // The first part has no upper limit: "90:00" is 5400 seconds.
        if (i > 0 && *v >= 60) return std::nullopt;  // minutes and seconds after a colon
        // "1:02:03.5" goes 1, 62, 3723.5.
        total = total * 60 + *v;
    }
    return total;
}

// Fractions are cut, not rounded: 3723.9 gives 01:02:03. Negative values show as zero.
std::string formatPosition(double seconds) {
    const long long s = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace broadcast
