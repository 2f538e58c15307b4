// Captures derived from the episode as a phone would hear them: excerpts at known offsets
// with room noise, reverberation, loudspeaker colouring, a GSM round trip and speed changes.
#pragma once
#include <cstdint>
#include <string>

#include "episode.h"

namespace corpus {

/// How many queries of each kind to make.
struct QueryPlan {
    int perCell = 40;  // per capture length and noise condition
    std::uint64_t seed = 7;
};

/// Writes OUT/queries/*.wav and OUT/queries.tsv; returns the number written (0 on failure).
int writeQueries(const std::string& out, const std::string& scratch, const Episode& episode,
                 const Samples& babble, const Samples& foreign, const QueryPlan& plan);

}  // namespace corpus
