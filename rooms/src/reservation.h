// Rooms reserved for one player: a room whose custom property "limitAccessTo" names a player
// admits that player only, whatever any lobby shows.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qz::rooms {

/// Upper case of the ASCII letters, of the small letters of Latin-1 ("à" to "þ", "÷" aside) and
/// of "œ"; every other byte is kept. Reserved names are compared in this form, as the app's
/// lobby compares them.
std::string upperName(std::string_view text);

/// True when a session of that name may join a room with these custom properties: the room has
/// no "limitAccessTo" text (or an empty one), or it equals the name in upper case.
bool reservationAdmits(const nlohmann::json& properties, std::string_view sessionName);

}  // namespace qz::rooms
