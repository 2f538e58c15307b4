// Score uploads bound to games the server dealt. A deal to a signed-in player carries a
// ticket (`idGame`): the kind of game, when it was dealt and a nonce, signed for that
// player's id with a key of this process. An upload counts only with a valid ticket of the
// uploading player, once per ticket, no sooner than a game can be played after the deal, for
// a game dealt after the player's previous counted upload (no two games at once), and with
// points the kind of game can give.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qz::server {

enum class GameKind { solo, duel };

/// The refusal of a second upload for one dealt game.
inline constexpr const char* kCountedBefore = "Le score de cette partie a déjà compté.";
/// The refusal of a game dealt before the player's previous counted upload.
inline constexpr const char* kOverlappingGame =
    "Cette partie a commencé avant la fin de la précédente.";

struct GameTicket {
    GameKind kind = GameKind::solo;
    std::int64_t dealtMs = 0;
    std::string nonce;
};

struct GameRules {
    std::int64_t minGameMs = 45'000;  ///< below the shortest real game (eight questions)
    std::int64_t lifetimeMs = 6 * 60 * 60 * 1000;  ///< a ticket older than this is refused
    /// The signing key (32 bytes) shared by the nodes of a cluster, so that any node takes
    /// the games any other dealt; empty: a random key of this process's own.
    std::string key;
};

class GameTickets {
  public:
    /// The rules' key, or a random one: then tickets of an earlier run are refused.
    explicit GameTickets(GameRules rules = {});
    /// The ticket of a game dealt now to the player with this id.
    std::string mint(GameKind kind, std::string_view userId, std::int64_t nowMs) const;
    /// The ticket, when it is this process's and was dealt to this player.
    std::optional<GameTicket> verify(std::string_view text, std::string_view userId) const;

    /// Whether an upload of `points` for this ticket may count now; when it may, it is taken
    /// (later uploads of the same ticket, or of games dealt before now, are refused) until
    /// release() gives it back. Answers the refusal's message, or nothing.
    std::optional<std::string> take(const std::string& userId, const GameTicket& ticket,
                                    std::int64_t points, std::int64_t nowMs);
    /// Gives back a taken upload that did not count (unknown player, failed batch).
    void release(const std::string& userId, const GameTicket& ticket);

    /// Whether a game of this kind can end with these points.
    static bool possibleScore(GameKind kind, std::int64_t points);

  private:
    struct PlayerState {
        std::int64_t uploadMs = -1;          ///< when the player's last counted game was uploaded
        std::string nonce;                   ///< and its ticket's nonce
        std::int64_t previousUploadMs = -1;  ///< restored by release()
        std::string previousNonce;
    };
    std::string sign(std::string_view body, std::string_view userId) const;

    GameRules rules_;
    std::array<unsigned char, 32> key_{};
    std::mutex mutex_;
    std::unordered_map<std::string, PlayerState> players_;
};

}  // namespace qz::server
