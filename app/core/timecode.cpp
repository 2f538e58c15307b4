// Timecode arithmetic of the episode script, shared by the script's reader and the
// play-along clock.
#include "core/timecode.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace quiz::core {

namespace {

// The pieces of `text` between separators, empty pieces left out.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c != separator) {
            current.push_back(c);
            continue;
        }
        if (!current.empty()) out.push_back(std::move(current));
        // The moved-from string holds an unspecified value, so it is cleared before it collects
        // the next piece.
        current.clear();
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// A field of a timecode read as a decimal number ("08", "20", "1.5"); anything else is 0.
double decimalOrZero(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    double value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true)
        value = value * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
            // The first digit after the point counts tenths, the next hundredths: "1.25" builds 1,
            // then 1.2, then 1.25.
            value += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    // Both conditions matter: the lack of digits rejects "" and ".", and leftover characters
    // reject "12x".
    if (!digits || i != text.size()) return 0;
    return negative ? -value : value;
}

// std::fmod keeps the sign of a, so a negative remainder is moved up by b: -1 with b 60 gives 59.
double floorMod(double a, double b) {
    double r = std::fmod(a, b);
    return r < 0 ? r + b : r;
}

}  // namespace

double timecodeToMilliseconds(const std::string& timecode, double msPerFrame) {
    const auto parts = split(timecode, ':');
    auto field = [](const std::vector<std::string>& v, std::size_t i) {
        return i < v.size() ? decimalOrZero(v[i]) : 0.0;
    };
    const double hours = field(parts, 0), minutes = field(parts, 1);
    // The third field is split again at the point, so that the frames are read as a count and not
    // as a decimal part of the seconds.
    const auto rest = split(parts.size() > 2 ? parts[2] : std::string(), '.');
    const double seconds = field(rest, 0), frames = field(rest, 1);
    // With 40 ms frames, "00:01:05.12" adds 60000 + 5000 + 12 * 40 = 65480 ms.
    return hours * 3600000 + minutes * 60000 + seconds * 1000 + frames * msPerFrame;
}

std::string millisecondsToTimecode(double ms, double msPerFrame) {
    // NaN and the infinities have no integer value to convert to below, so they are formatted as
    // 0.
    if (!std::isfinite(ms)) ms = 0;
    // Hours are not wrapped at 24 and carry the sign: -1000 ms gives hours -1, minutes 59 and
    // seconds 59.
    const double hours = std::floor(ms / 3600000);
    const double minutes = floorMod(std::floor(ms / 60000), 60);
    const double seconds = floorMod(std::floor(ms / 1000), 60);
    // A rounding error never costs a frame (30 frames per second).
    const double frames = msPerFrame > 0 ? std::floor(floorMod(ms, 1000) / msPerFrame + 1e-9) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds),
                  static_cast<long long>(frames));
    return text;
}

}  // namespace quiz::core
