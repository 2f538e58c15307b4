// Programme-like test audio made in C++ at 8 kHz: voiced "syllables" with gliding pitch and
// moving formants, a fixed jingle, noise and a small room, so tests need no sound files.
#pragma once
#include <cstdint>
#include <vector>

namespace testaudio {

inline constexpr int kRate = 8000;
using Samples = std::vector<float>;

/// seconds of speech-like material, different for every seed.
Samples programme(double seconds, std::uint64_t seed);
/// The same four-second jingle at every call.
Samples jingle();
/// The test episode: 72 s of programme with the jingle at 15 s, 35 s and 55 s.
const Samples& episode();
/// Where the jingle starts in the episode, in seconds.
std::vector<double> jingleStartsS();
/// samples[startS, startS + lengthS).
Samples excerpt(const Samples& s, double startS, double lengthS);
/// Adds pink-ish noise so that the signal-to-noise ratio is snrDb.
Samples withNoise(Samples s, double snrDb, std::uint64_t seed);
/// Convolves with a decaying noise tail of rt60Ms (a small living room).
Samples withRoom(const Samples& s, double rt60Ms, std::uint64_t seed);
/// Plays faster by speed (pitch and tempo, like a tape).
Samples withSpeed(const Samples& s, double speed);

}  // namespace testaudio
