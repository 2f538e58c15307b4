// Small text, list and file helpers: see text_helpers.h.
#include "shell/text_helpers.h"

#include "playalong/sync_manager.h"
#include "shell/app.h"

namespace quiz {

namespace {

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
            value += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (!digits || i != text.size()) return 0;
    return negative ? -value : value;
}

}  // namespace

bool TextHelpers::isEmailValid(const std::string& text) {
    return text.size() > 6 && text.find('.') != std::string::npos &&
           text.find('@') != std::string::npos;
}

std::vector<std::string> TextHelpers::split(const std::string& text,
                                            const std::string& separators) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

double TextHelpers::toMilliseconds(const engine::Json& timecode) const {
    if (!timecode.is_string()) return 0;
    // hours:minutes:seconds.frames; a field that is missing or not a decimal number counts 0.
    auto parts = split(timecode.get<std::string>(), ":");
    auto field = [](const std::vector<std::string>& v, std::size_t i) {
        return i < v.size() ? decimalOrZero(v[i]) : 0.0;
    };
    double hours = field(parts, 0), minutes = field(parts, 1);
    auto rest = split(parts.size() > 2 ? parts[2] : std::string(), ".");
    double seconds = field(rest, 0), frames = field(rest, 1);
    double perFrame = app_.syncManager ? app_.syncManager->millisecondsPerFrame : 40.0;
    return hours * 3600000 + minutes * 60000 + seconds * 1000 + frames * perFrame;
}

std::optional<std::string> TextHelpers::url_encode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string withCrLf;
    for (char c : *text) {
        if (c == '\n')
            withCrLf += "\r\n";
        else
            withCrLf.push_back(c);
    }
    std::string out;
    static const char* kHex = "0123456789ABCDEF";
    for (unsigned char c : withCrLf) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out.push_back(c == ' ' ? '+' : static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::mt19937& TextHelpers::reseedForShuffle() {
    auto& loop = app_.device.loop();
    loop.seed(static_cast<std::uint32_t>(loop.unixSeconds()));
    return loop.random();
}

void TextHelpers::printTable(const engine::Json& value) const {
    app_.device.log().debug(value.dump(2, ' ', false, engine::Json::error_handler_t::replace));
}

bool TextHelpers::fileExists(const std::string& name, engine::BaseDir base) const {
    return app_.device.files().exists(name, base);
}

double TextHelpers::getLastModified(const std::string& name, engine::BaseDir base) const {
    return app_.device.files().lastModified(name, base);
}

}  // namespace quiz
