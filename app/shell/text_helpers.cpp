// Small text, list and file helpers: see text_helpers.h.
#include "shell/text_helpers.h"

#include "core/timecode.h"
#include "playalong/sync_manager.h"
#include "shell/app.h"

namespace quiz {

// These helpers check, cut and encode text without keeping any state of their own. The others
// reach through app_ for what they need: the frame length of the sync manager, the loop's clock
// and random generator, the log and the files.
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
            // Empty pieces are dropped: "a,,b," cut at "," gives "a" and "b".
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
    // Without a sync manager a frame lasts 40 ms, that is 25 frames a second.
    double perFrame = app_.syncManager ? app_.syncManager->millisecondsPerFrame : 40.0;
    return core::timecodeToMilliseconds(timecode.get<std::string>(), perFrame);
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
    // The bytes are read as unsigned so that those above 127 give a valid index into kHex: "é" in
    // UTF-8 becomes "%C3%A9".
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
    // This reseeds the loop's own generator, so later draws from it follow the new seed too.
    loop.seed(static_cast<std::uint32_t>(loop.unixSeconds()));
    return loop.random();
}

void TextHelpers::printTable(const engine::Json& value) const {
    // With replace, invalid UTF-8 is printed as a substitute character; the default handler would
    // throw.
    app_.device.log().debug(value.dump(2, ' ', false, engine::Json::error_handler_t::replace));
}

bool TextHelpers::fileExists(const std::string& name, engine::BaseDir base) const {
    return app_.device.files().exists(name, base);
}

double TextHelpers::getLastModified(const std::string& name, engine::BaseDir base) const {
    return app_.device.files().lastModified(name, base);
}

}  // namespace quiz
