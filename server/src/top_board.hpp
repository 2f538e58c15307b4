// The top of the leaderboard, kept up to date by the score writer rather than rebuilt by the
// readers: after each change the writer hands over the first rows of the rank tree, the board
// looks up the names only of players new to it, and publishes a finished list that every
// reader shares until the next change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/storage.hpp"

namespace qz::server {

class TopBoard {
  public:
    struct Row {
        std::int64_t rowId = 0;
        std::int64_t score = 0;
        std::int64_t gamesPlayed = 0;
    };
    struct Names {
        std::string id;
        std::string publicId;
        std::string displayName;
    };
    // Reads a player's names from the store; nullopt when the row is gone.
    using Lookup = std::function<std::optional<Names>(std::int64_t rowId)>;

    // Called by the one writer of the board (callers serialise), with the board's first rows
    // in order, at least depth() of them when there are that many players.
    void update(const std::vector<Row>& rows, const Lookup& lookup);
    // Forgets everything (the players were reloaded): the next update looks every name up.
    void reset();

    // The latest list published; empty before the first update.
    std::shared_ptr<const std::vector<ScoreEntry>> current() const;

    // How many rows the writer keeps; a reader asking for more raises it (see want()).
    std::size_t depth() const;
    // Raises depth() to n; returns true if it grew (the caller then updates the board).
    bool want(std::size_t n);

  private:
    mutable std::mutex mutex_;  // guards current_ and depth_; held only to copy a pointer
    std::shared_ptr<const std::vector<ScoreEntry>> current_ =
        std::make_shared<const std::vector<ScoreEntry>>();
    std::size_t depth_ = 10;
    // Names of the players seen at the top, by row (a player's names never change). Only the
    // writer touches it; it keeps those currently shown and a few who dropped out.
    std::unordered_map<std::int64_t, Names> names_;
};

}  // namespace qz::server
