// The lobby's filter of rooms and the text of its rows.
#include "duel/lobby_rules.h"

#include <algorithm>
#include <utility>

#include "backend/account_texts.h"

namespace quiz {

namespace {

// A missing key or a value that is not a boolean gives the fallback, so a room that says nothing
// of "open" counts as open.
bool flag(const engine::Json& room, const char* key, bool fallback) {
    auto it = room.find(key);
    return it != room.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A property's text; a property of another type counts as a text that matches nothing.
std::optional<std::string> textProperty(const engine::Json& properties, const char* key) {
    auto it = properties.find(key);
    if (it == properties.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// Works on UTF-8 bytes and keeps the length: "é" (C3 A9) becomes "É" (C3 89). Skipping the second
// byte after a change keeps it from being read as the start of another character.
std::string upperNickname(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - ('a' - 'A'));
        } else if (i + 1 < out.size()) {
            auto n = static_cast<unsigned char>(out[i + 1]);
            if (c == 0xC3 && n >= 0xA0 && n <= 0xBE && n != 0xB7) {
                out[i + 1] = static_cast<char>(n - 0x20);  // à..þ -> À..Þ
                ++i;
            } else if (c == 0xC5 && n == 0x93) {
                out[i + 1] = static_cast<char>(0x92);  // œ -> Œ
                ++i;
            }
        }
    }
    return out;
}

bool isRoomListed(const std::string& roomName, const engine::Json& room,
                  const std::string& ownNickname,
                  const std::optional<std::string>& lastRoomJoined) {
    if (!room.is_object()) return false;
    auto count = room.find("playerCount");
    // The type is tested before get, so a count that is absent or not an integer hides the room
    // instead of throwing.
    if (count == room.end() || !count->is_number_integer() || count->get<int>() != 1) return false;
    if (flag(room, "removed", false) || !flag(room, "open", true) || !flag(room, "visible", true))
        return false;
    // One shared empty object lets props stay a reference, without a copy, when the room has no
    // usable properties.
    static const engine::Json kNone = engine::Json::object();
    auto p = room.find("customProperties");
    const engine::Json& props = p != room.end() && p->is_object() ? *p : kNone;
    // Compared exactly, case included, unlike the limit below. A room without a nickname gives
    // nullopt, which equals no string, so it stays listed.
    if (textProperty(props, "nickname") == ownNickname) return false;
    if (auto limit = textProperty(props, "limitAccessTo");
        limit && upperNickname(*limit) != upperNickname(ownNickname))
        return false;
    if (lastRoomJoined && *lastRoomJoined == roomName) return false;
    auto name = props.find("name");
    return name != props.end() && name->is_string();
}

namespace {

// FNV-1a over the seed and the room's name: a stable, well-mixed rank per device.
std::uint64_t rankOf(const std::string& name, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    // The seed goes in lowest byte first by shifts, so the rank does not depend on the machine's
    // byte order. The products wrap modulo 2^64, as unsigned arithmetic allows.
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(seed >> (8 * i)));
    for (char c : name) mix(static_cast<unsigned char>(c));
    return h;
}

}  // namespace

std::vector<std::string> lobbyOrder(const engine::Json& rooms,
                                    const std::vector<std::string>& names,
                                    const std::string& ownNickname, std::uint64_t seed) {
    // A name absent from the rooms, or one with an empty limit, is simply not reserved: it is
    // ranked with the others, not dropped.
    auto reservedForMe = [&](const std::string& name) {
        auto room = rooms.find(name);
        if (room == rooms.end() || !room->is_object()) return false;
        auto p = room->find("customProperties");
        if (p == room->end() || !p->is_object()) return false;
        auto limit = p->find("limitAccessTo");
        return limit != p->end() && limit->is_string() && !limit->get<std::string>().empty() &&
               upperNickname(limit->get<std::string>()) == upperNickname(ownNickname);
    };
    std::vector<std::pair<std::pair<int, std::uint64_t>, std::string>> keyed;
    // Pairs compare left to right: a reserved room of rank 900 gives (0, 900) and precedes an open
    // one of rank 5, (1, 5). The name settles equal ranks, so the result does not depend on the
    // order of the input.
    for (const auto& n : names) keyed.push_back({{reservedForMe(n) ? 0 : 1, rankOf(n, seed)}, n});
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

// Gives an empty text when the name is missing or not a string, a case isRoomListed already turns
// away.
std::string roomRowLabel(const engine::Json& room) {
    auto p = room.find("customProperties");
    if (p == room.end() || !p->is_object()) return {};
    auto name = p->find("name");
    if (name == p->end() || !name->is_string()) return {};
    return utf8Prefix(name->get<std::string>(), kLobbyNameBytes);
}

}  // namespace quiz
