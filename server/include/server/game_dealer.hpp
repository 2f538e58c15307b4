// Deals the questions of a game from the bank: sets of four questions, each set asked by
// four different askers, preferring the asker's own theme. Keeps the bank cached in memory
// and reloads it when the store's content version changes.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "server/envelope.hpp"
#include "server/storage.hpp"

namespace qz::server {

class GameDealer {
  public:
    GameDealer(Storage& storage, std::string photosDir, std::string publicUrl);

    /// The gameData object ({"persons": [...], "questions": [...]}) of `sets` sets of four
    /// questions, or nothing when the bank has fewer than 4 askers or 4 * sets questions.
    std::optional<Json> deal(int sets);

  private:
    struct Bank {
        std::int64_t version = -1;
        std::vector<QuestionRecord> questions;
        std::vector<AskerRecord> askers;
        std::vector<std::int64_t> photoSizes;  // bytes on disk now; 0 when missing
    };
    Bank snapshot();

    Storage& storage_;
    std::string photosDir_;
    std::string publicUrl_;
    std::mutex mutex_;
    Bank bank_;
    std::mt19937_64 random_;
};

}  // namespace qz::server
