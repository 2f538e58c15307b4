// What every store shares beyond its rows (storage_rows.hpp): the outcome of a confirmation.
#include "server/storage.hpp"

namespace qz::server {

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
