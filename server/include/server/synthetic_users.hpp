// Synthetic players in bulk, for the benchmarks (`quizoria-server seed-users`) and tests: a
// capability the stores have beside Storage, so that nothing the routes call can load them.
#pragma once

#include <cstdint>
#include <functional>

#include "server/storage.hpp"

namespace qz::server {

class SyntheticUsers {
  public:
    virtual ~SyntheticUsers() = default;
    /// Bulk load of synthetic players, in one transaction; `progress` (may be empty) hears
    /// the count loaded every 100,000 players and at the end.
    virtual void seedSyntheticUsers(std::int64_t count,
                                    const std::function<void(std::int64_t)>& progress) = 0;
};

/// The synthetic-player loader of a store, or nullptr when it has none.
inline SyntheticUsers* syntheticUsersOf(Storage& store) {
    return dynamic_cast<SyntheticUsers*>(&store);
}

}  // namespace qz::server
