// Which rooms of the lobby's list this player may join, and how a row names its room.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/json.h"

namespace quiz {

/// Most bytes of a room's "name" shown in a lobby row.
constexpr std::size_t kLobbyNameBytes = 22;

/// Upper case of the ASCII letters and of the small letters of Latin-1 ("à" to "þ", "÷"
/// aside) and "œ"; every other byte is kept. Nicknames are compared in this form.
std::string upperNickname(const std::string& text);

/// True when a room of the list (as Multiplayer::roomList gives it) is offered to the player:
/// exactly one player, not removed, open, visible, a "nickname" other than the player's, a
/// "limitAccessTo" absent or equal to the player's nickname in upper case, not the last room
/// the player tried to join, and a "name" to show.
bool isRoomListed(const std::string& roomName, const engine::Json& room,
                  const std::string& ownNickname, const std::optional<std::string>& lastRoomJoined);

/// The order of the lobby's rows: the rooms reserved for this player first, then the others in
/// an order of this device's own (drawn from `seed`), so that players who tap the top row do
/// not all ask for the same room.
std::vector<std::string> lobbyOrder(const engine::Json& rooms,
                                    const std::vector<std::string>& names,
                                    const std::string& ownNickname, std::uint64_t seed);

/// The text of a room's row: its "name" cut to its first 22 bytes (never half a character).
std::string roomRowLabel(const engine::Json& room);

}  // namespace quiz
