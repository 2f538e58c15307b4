// What every store shares beyond its rows (storage_rows.hpp) and its SQL helpers
// (store_shared.hpp): the answers of addGameScores and of a confirmation.
#include "server/storage.hpp"

namespace qz::server {

std::vector<bool> countedGames(const std::vector<GameWrite>& writes) {
    std::vector<bool> known(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) known[i] = writes[i] == GameWrite::counted;
    return known;
}

ConfirmOutcome confirmedAccountOutcome(CreateUserResult result) {
    switch (result) {
        case CreateUserResult::created:
            return ConfirmOutcome::created;
        case CreateUserResult::emailTaken:
            return ConfirmOutcome::emailTaken;
        case CreateUserResult::nicknameTaken:
            return ConfirmOutcome::nicknameTaken;
    }
    return ConfirmOutcome::unknown;
}

}  // namespace qz::server
