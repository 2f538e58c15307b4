// Signed tickets of dealt games and the per-player bookkeeping of their uploads.
#include "server/game_tickets.hpp"

#include <sodium.h>

#include <algorithm>

#include "core/scoring.h"
#include "server/random.hpp"

namespace qz::server {

namespace {

// Issues signed tickets for dealt games and decides whether an uploaded score counts. mint()
// writes the kind, time and a nonce into the ticket itself, so verify() needs only the key and the
// player's id to read it back. The ticket from verify() then goes to take(), which checks it
// against the player's last counted game and records it; release() undoes that record. The player
// states are shared and touched only under the mutex.
constexpr std::string_view kPrefix = "g1.";

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace

// libsodium has to be initialised before its other calls. Without a key of the exact length a
// random one is drawn, and tickets signed with it verify only with this object.
GameTickets::GameTickets(GameRules rules) : rules_(rules) {
    ensureSodium();
    if (rules_.key.size() == key_.size())
        std::copy(rules_.key.begin(), rules_.key.end(), key_.begin());
    else
        randombytes_buf(key_.data(), key_.size());
    rules_.key.clear();  // kept once, in key_
}

// The player's id is signed but not written in the ticket, so a ticket verifies only for the
// player it was minted for. The separator keeps "ab" + "c" from signing like "a" + "bc". The first
// 16 bytes of the code are kept, as 32 hex characters.
std::string GameTickets::sign(std::string_view body, std::string_view userId) const {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()),
                                  body.size());
    const unsigned char separator = '\n';
    crypto_auth_hmacsha256_update(&state, &separator, 1);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(userId.data()),
                                  userId.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    return hex(mac, 16);
}

std::string GameTickets::mint(GameKind kind, std::string_view userId, std::int64_t nowMs) const {
    std::string body(kPrefix);
    body += kind == GameKind::solo ? 's' : 'd';
    body += '.';
    body += std::to_string(nowMs);
    body += '.';
    body += randomHex(8);
    return body + "." + sign(body, userId);
}

std::optional<GameTicket> GameTickets::verify(std::string_view text,
                                              std::string_view userId) const {
    if (text.size() > 100 || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const std::size_t lastDot = text.rfind('.');
    // For "g1.abc" the last dot is the prefix's own, at index 2, below the prefix length of 3:
    // there is no body to check.
    if (lastDot == std::string_view::npos || lastDot < kPrefix.size()) return std::nullopt;
    const std::string_view body = text.substr(0, lastDot);
    const std::string expected = sign(body, userId);
    const std::string_view given = text.substr(lastDot + 1);
    // Lengths come first because sodium_memcmp reads the same count from both sides. Its time does
    // not depend on where they differ.
    if (given.size() != expected.size() ||
        sodium_memcmp(given.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    // Signed by us: the fields are as mint() wrote them.
    std::string_view rest = body.substr(kPrefix.size());
    GameTicket ticket;
    if (rest.size() < 2 || rest[1] != '.') return std::nullopt;
    ticket.kind = rest[0] == 'd' ? GameKind::duel : GameKind::solo;
    rest.remove_prefix(2);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // std::stoll throws on text that is not a number; the signature check above is what guarantees
    // digits here.
    ticket.dealtMs = std::stoll(std::string(rest.substr(0, dot)));
    ticket.nonce = std::string(rest.substr(dot + 1));
    return ticket;
}

bool GameTickets::possibleScore(GameKind kind, std::int64_t points) {
    // The app's own rules: the bets of both rounds and the final that doubles or halves.
    if (kind == GameKind::solo) return quiz::core::possibleSoloScores().count(points) > 0;
    // A duel's finalist may also take the opponent's points.
    return points >= 0 && points <= quiz::core::maxDuelScore();
}

// Returns nullopt when the game counts, otherwise the reason it doesn't. The checks that need no
// shared state come before the lock.
std::optional<std::string> GameTickets::take(const std::string& userId, const GameTicket& ticket,
                                             std::int64_t points, std::int64_t nowMs) {
    if (!possibleScore(ticket.kind, points))
        return std::string("Ce score est impossible pour cette partie.");
    if (nowMs - ticket.dealtMs > rules_.lifetimeMs)
        return std::string("Cette partie est trop ancienne pour compter.");
    // An age of exactly minGameMs passes. A deal time later than nowMs gives a negative age and is
    // refused here too.
    if (nowMs - ticket.dealtMs < rules_.minGameMs)
        return std::string("Cette partie a fini trop vite pour compter.");
    std::lock_guard lock(mutex_);
    PlayerState& state = players_[userId];
    // Tested before the overlap, since a repeated ticket was usually dealt before its own upload
    // and would get the wrong reason.
    if (state.nonce == ticket.nonce) return std::string(kCountedBefore);
    // After an upload at 9000, a game dealt at 8999 is refused and one dealt at 9000 passes.
    if (ticket.dealtMs < state.uploadMs) return std::string(kOverlappingGame);
    // One step of history is saved before being overwritten, for release() to restore.
    state.previousUploadMs = state.uploadMs;
    state.previousNonce = std::move(state.nonce);
    state.uploadMs = nowMs;
    state.nonce = ticket.nonce;
    return std::nullopt;
}

// Does nothing unless the ticket is the player's last counted one, so a later game's record is not
// undone by mistake.
void GameTickets::release(const std::string& userId, const GameTicket& ticket) {
    std::lock_guard lock(mutex_);
    auto found = players_.find(userId);
    if (found == players_.end() || found->second.nonce != ticket.nonce) return;
    PlayerState& state = found->second;
    if (state.previousUploadMs < 0) {
        players_.erase(found);
        return;
    }
    state.uploadMs = state.previousUploadMs;
    state.nonce = std::move(state.previousNonce);
    // The saved step is spent: releasing the restored ticket as well would erase the player's
    // entry.
    state.previousUploadMs = -1;
}

}  // namespace qz::server
