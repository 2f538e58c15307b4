// The rooms wire protocol: JSON text frames over one WebSocket, shared by service and client.
// Only names and small helpers live here; README.md describes every frame.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qz::rooms {

using Json = nlohmann::json;

/// Operation names ("op" member of every frame).
namespace op {
// client -> service
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view joinLobby = "joinLobby";
inline constexpr std::string_view leaveLobby = "leaveLobby";
inline constexpr std::string_view createRoom = "createRoom";
inline constexpr std::string_view joinRoom = "joinRoom";
inline constexpr std::string_view leaveRoom = "leaveRoom";
inline constexpr std::string_view setProperties = "setProperties";
inline constexpr std::string_view setOpen = "setOpen";
inline constexpr std::string_view setVisible = "setVisible";
inline constexpr std::string_view setEmptyRoomTtl = "setEmptyRoomTtl";
inline constexpr std::string_view event = "event";
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view ack = "ack";
inline constexpr std::string_view bye = "bye";
inline constexpr std::string_view quickMatch = "quickMatch";
inline constexpr std::string_view cancelQuickMatch = "cancelQuickMatch";
inline constexpr std::string_view joinByCode = "joinByCode";
inline constexpr std::string_view rematch = "rematch";
inline constexpr std::string_view answerRematch = "answerRematch";
inline constexpr std::string_view cancelRematch = "cancelRematch";
// service -> client
inline constexpr std::string_view welcome = "welcome";
inline constexpr std::string_view pong = "pong";
inline constexpr std::string_view lobby = "lobby";
inline constexpr std::string_view room = "room";
inline constexpr std::string_view joined = "joined";
inline constexpr std::string_view joinRefused = "joinRefused";
inline constexpr std::string_view playerJoined = "playerJoined";
inline constexpr std::string_view playerLeft = "playerLeft";
inline constexpr std::string_view playerAway = "playerAway";
inline constexpr std::string_view playerBack = "playerBack";
inline constexpr std::string_view roomInfo = "roomInfo";
inline constexpr std::string_view left = "left";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view matchWaiting = "matchWaiting";
inline constexpr std::string_view matchCancelled = "matchCancelled";
inline constexpr std::string_view matchKept = "matchKept";
inline constexpr std::string_view rematchProposed = "rematchProposed";
inline constexpr std::string_view rematchDeclined = "rematchDeclined";
inline constexpr std::string_view rematchWithdrawn = "rematchWithdrawn";
}  // namespace op

/// What became of a rematch offer ("reason" of rematchDeclined).
namespace rematchReason {
inline constexpr std::string_view declined = "declined";  ///< the other player said no
inline constexpr std::string_view gone = "gone";          ///< the other player left the service
inline constexpr std::string_view busy = "busy";          ///< the other player is in another game
}  // namespace rematchReason

/// Why a join was refused ("reason" of joinRefused).
namespace refusal {
inline constexpr std::string_view full = "full";
inline constexpr std::string_view closed = "closed";
inline constexpr std::string_view gone = "gone";
inline constexpr std::string_view alreadyInside = "alreadyInside";
inline constexpr std::string_view reserved = "reserved";
}  // namespace refusal

/// Error codes ("code" of error frames).
namespace errc {
inline constexpr std::string_view malformed = "malformed";
inline constexpr std::string_view badRequest = "badRequest";
inline constexpr std::string_view unknownOp = "unknownOp";
inline constexpr std::string_view helloFirst = "helloFirst";
inline constexpr std::string_view badApp = "badApp";
inline constexpr std::string_view badVersion = "badVersion";
inline constexpr std::string_view tooLarge = "tooLarge";
inline constexpr std::string_view rateLimited = "rateLimited";
inline constexpr std::string_view notInRoom = "notInRoom";
inline constexpr std::string_view alreadyInRoom = "alreadyInRoom";
inline constexpr std::string_view overloaded = "overloaded";
inline constexpr std::string_view unauthorized = "unauthorized";
}  // namespace errc

/// Serialises a frame; text that is not valid UTF-8 is replaced, never thrown on.
std::string dumpFrame(const Json& frame);

/// Parses one frame; nullopt when the text is not a JSON object.
std::optional<Json> parseFrame(std::string_view text);

/// Reads an unsigned sequence/ack member; 0 when absent or not a non-negative integer.
std::uint64_t readCounter(const Json& frame, const char* key);

}  // namespace qz::rooms
