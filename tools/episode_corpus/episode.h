// The synthetic broadcast: a quiz episode made of French speech, a recurring jingle at the
// start of each round, a recurring countdown, music beds and silences.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound_tools.h"

namespace corpus {

/// What the audience hears at a moment of the episode, per 10 ms cell.
enum class Cell : std::uint8_t { Unique, Recurring, Silence };

/// A span of the episode in seconds.
struct Span {
    double startS;
    double endS;
};

/// The episode and where its recurring material lies.
struct Episode {
    Samples audio;                // kRateHz mono
    std::vector<Cell> cells;      // one per 10 ms
    std::vector<Span> recurring;  // every jingle and countdown occurrence
};

/// The show's jingle (about 6 s), the same sound in every episode.
Samples jingle(const std::string& scratch);
/// The answer countdown: a pad with one tick a second, seconds long, the same for every question.
Samples countdown(const std::string& scratch, int seconds = 8);
/// count plucked chords in the show's style, the building blocks of its music beds.
std::vector<Samples> chordPool(const std::string& scratch, Phrases& rnd, int count);
/// A music bed of seconds made of chords from pool.
Samples musicBed(const std::vector<Samples>& pool, Phrases& rnd, double seconds);
/// The studio's quiet hiss for seconds.
Samples roomTone(Phrases& rnd, double seconds);

/// Synthesises an episode of about minutes, deterministic for a seed; progress on stderr.
Episode synthesiseEpisode(const std::string& scratch, double minutes, std::uint64_t seed);
/// People talking in the room (voices and sentences the episode never uses, several at once),
/// plus room noise, for seconds.
Samples synthesiseBabble(const std::string& scratch, double seconds, std::uint64_t seed);
/// Another channel's programme (weather, news, cooking read by voices the episode never uses,
/// over music of another instrument and tuning), for seconds: nothing of it is in the episode.
Samples synthesiseForeign(const std::string& scratch, double seconds, std::uint64_t seed);

}  // namespace corpus
