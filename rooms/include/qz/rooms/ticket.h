// Rooms tickets: the back-end's signed word that a signed-in player has this public identity.
// The rooms service takes a session's user id and name from a verified ticket only, so no
// account credential ever reaches the service or the other players.
//
// A ticket is "v1." + base64url(JSON {"pid":P,"nick":N,"exp":E}) + "." + base64url(HMAC-SHA256
// of the text before the last dot), E in milliseconds since the Unix epoch.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::rooms {

/// How long a ticket the back-end mints stays valid.
inline constexpr std::int64_t kTicketLifetimeMs = 10 * 60 * 1000;

/// Bytes of a secret made at random (HMAC-SHA256 key size).
inline constexpr std::size_t kTicketSecretBytes = 32;

struct TicketClaims {
    std::string pid;   ///< the player's public id (the rooms user id)
    std::string nick;  ///< the name shown to the other players
    std::int64_t exp = 0;
};

/// Signs a ticket for pid and nick, valid until expMs (Unix epoch milliseconds).
std::string mintTicket(std::string_view secret, const std::string& pid, const std::string& nick,
                       std::int64_t expMs);

/// The ticket's claims when it is well formed, signed with secret and not expired at nowMs.
std::optional<TicketClaims> verifyTicket(std::string_view secret, std::string_view text,
                                         std::int64_t nowMs);

/// The current Unix time in milliseconds (what tickets expire by).
std::int64_t wallClockMs();

/// A secret given in hex (spaces and a final newline allowed); nullopt when not hex or shorter
/// than 16 bytes.
std::optional<std::string> secretFromHex(std::string_view hex);

/// A fresh random secret of kTicketSecretBytes.
std::string randomTicketSecret();

/// The secret from a file of hex (when path is not empty) or else from the environment
/// variable QZ_ROOMS_SECRET; nullopt when neither is set. Throws std::runtime_error when the one
/// given cannot be read or is not a valid secret.
std::optional<std::string> loadTicketSecret(const std::string& path);

}  // namespace qz::rooms
