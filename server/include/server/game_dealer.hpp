// Deals the questions of a game from the bank: sets of four questions, each set asked by
// four different askers, preferring the asker's own theme. Keeps the bank cached in memory,
// each question and asker already in JSON, and reloads it when the store's content version
// changes. Deals run in parallel: only a reload takes a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/envelope.hpp"
#include "server/storage.hpp"

namespace qz::server {

class GameDealer {
  public:
    GameDealer(Storage& storage, std::string photosDir, std::string publicUrl);

    /// The gameData object ({"persons": [...], "questions": [...]}) of `sets` sets of four
    /// questions as JSON text, or nothing when the bank has fewer than 4 askers or 4 * sets
    /// questions.
    std::optional<std::string> dealText(int sets);
    /// The same deal as a JSON value.
    std::optional<Json> deal(int sets);

  private:
    struct Bank {
        std::int64_t version = -1;
        std::vector<QuestionRecord> questions;
        std::vector<std::string> questionHead;                   // {"answers":[...],"person":
        std::vector<std::string> questionTail;                   // ,"question":"..."}
        std::vector<std::vector<std::size_t>> questionsOfAsker;  // the asker's theme, by index
        std::vector<AskerRecord> askers;
        std::vector<std::string> personJson;   // the whole person object
        std::vector<std::int64_t> photoSizes;  // bytes on disk now; 0 when missing
    };
    std::shared_ptr<const Bank> snapshot();
    std::shared_ptr<const Bank> load(std::int64_t version);

    Storage& storage_;
    std::string photosDir_;
    std::string publicUrl_;
    std::mutex mutex_;  // guards bank_ (the pointer, not the bank it points to)
    std::shared_ptr<const Bank> bank_;
};

}  // namespace qz::server
