// Programme-like test audio; see synthetic_audio.h.
#include "synthetic_audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "engine/audio_sync.h"

namespace testaudio {

// Synthesises repeatable speech-like audio and derives test captures from it. Voiced syllables and
// short silences form a programme, the episode overlays a fixed jingle on one, and the other
// functions cut or degrade the result and return new samples. Randomness comes from generators
// seeded per call, so adding or reordering draws changes the audio that follows.
Samples programme(double seconds, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Samples out;
    const std::size_t total = static_cast<std::size_t>(seconds * kRate);
    double phase = 0;
    while (out.size() < total) {
        const int len = static_cast<int>((0.08 + 0.25 * u(rng)) * kRate);
        const double f0a = 90 + 220 * u(rng), f0b = f0a * (0.8 + 0.4 * u(rng));
        const double formant1 = 300 + 700 * u(rng), formant2 = 900 + 2000 * u(rng);
        const double amp = 0.2 + 0.8 * u(rng);
        for (int i = 0; i < len && out.size() < total; ++i) {
            const double t = static_cast<double>(i) / len;
            const double f0 = f0a + (f0b - f0a) * t;
            // Adding up the phase keeps the wave continuous while the pitch glides; computing it
            // from the current pitch and time would not.
            phase += 2 * std::numbers::pi * f0 / kRate;
            double v = 0;
            // Harmonics stop below 3800 Hz, under the 4000 Hz limit of 8 kHz audio, so none alias.
            // A 200 Hz pitch gets 18.
            for (int h = 1; h * f0 < 3800; ++h) {
                const double f = h * f0;
                const double g = std::exp(-std::pow((f - formant1) / 200, 2)) +
                                 0.6 * std::exp(-std::pow((f - formant2) / 300, 2)) + 0.02;
                v += g * std::sin(h * phase);
            }
            const double env = std::sin(std::numbers::pi * t);
            out.push_back(static_cast<float>(0.1 * amp * env * v));
        }
        // Gaps last 10 to 130 ms; the product of two draws favours short ones.
        const int gap = static_cast<int>(0.01 * kRate + 0.12 * kRate * u(rng) * u(rng));
        out.insert(out.end(), static_cast<std::size_t>(gap), 0.0f);
    }
    // The last gap can run past the requested length.
    out.resize(total);
    return out;
}

Samples jingle() {
    return programme(4.0, 424242);
}

std::vector<double> jingleStartsS() {
    return {15.0, 35.0, 55.0};
}

const Samples& episode() {
    static const Samples e = [] {
        Samples s = programme(72.0, 1);
        // The jingle overwrites programme instead of being inserted, so the episode stays 72 s
        // long. A start must leave four seconds of room, as the copy has no bounds check.
        const Samples j = jingle();
        for (double at : jingleStartsS())
            std::copy(j.begin(), j.end(), s.begin() + static_cast<long>(at * kRate));
        return s;
    }();
    return e;
}

Samples excerpt(const Samples& s, double startS, double lengthS) {
    // Both ends are clamped: 5 s from 70 s of the episode gives 2 s, and a start past the end
    // gives nothing. The start must not be negative.
    const auto a = std::min(s.size(), static_cast<std::size_t>(startS * kRate));
    const auto b = std::min(s.size(), a + static_cast<std::size_t>(lengthS * kRate));
    return Samples(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b));
}

Samples withNoise(Samples s, double snrDb, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0, 1);
    Samples noise(s.size());
    double b0 = 0, b1 = 0;
    for (float& n : noise) {  // a gently low-passed white noise
        const double w = g(rng);
        b0 = 0.9 * b0 + w;
        b1 = 0.5 * b1 + b0;
        n = static_cast<float>(b1);
    }
    auto rms = [](const Samples& x) {
        double sum = 0;
        for (float v : x) sum += static_cast<double>(v) * v;
        return std::sqrt(sum / std::max<std::size_t>(1, x.size()));
    };
    // Scales the noise to the signal's level divided by 10^(dB/20): a tenth at 20 dB, about 1.78
    // times at -5 dB.
    const double gain = rms(s) / rms(noise) / std::pow(10.0, snrDb / 20);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] += static_cast<float>(gain * noise[i]);
    return s;
}

Samples withRoom(const Samples& s, double rt60Ms, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0, 1);
    // Direct sound plus a sparse, exponentially decaying cloud of reflections after 5 ms.
    const int taps = static_cast<int>(rt60Ms / 1000 * kRate);
    std::vector<std::pair<int, float>> ir{{0, 1.0f}};
    // Reflections start at sample 40 (5 ms), come every millisecond and fade by 60 dB at the last
    // tap.
    for (int k = 40; k < taps; k += 8)
        ir.push_back({k, static_cast<float>(0.5 * g(rng) * std::pow(10.0, -3.0 * k / taps))});
    Samples out(s.size(), 0.0f);
    // Echoes past the end are dropped, so the length is kept.
    for (const auto& [k, gain] : ir)
        for (std::size_t i = 0; i + k < s.size(); ++i) out[i + k] += s[i] * gain;
    return out;
}

Samples withSpeed(const Samples& s, double speed) {
    // Declares the samples to be at the faster rate and resamples to 8 kHz: at 1.02, 8160 samples
    // become about 8000.
    return engine::resampleAudio(s, static_cast<int>(std::lround(kRate * speed)), kRate);
}

}  // namespace testaudio
