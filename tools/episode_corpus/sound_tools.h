// Small helpers of the corpus synthesiser: running espeak-ng and sox without a shell,
// reading and writing 16 kHz mono files, mixing. Not used by the product.
#pragma once
#include <random>
#include <string>
#include <vector>

namespace corpus {

inline constexpr int kRateHz = 16000;
using Samples = std::vector<float>;

/// Runs a program with its arguments (no shell); true when it exited with status 0.
bool run(const std::vector<std::string>& argv);
/// Reads a sound file as mono at kRateHz; empty on failure (reported on stderr).
Samples readMono(const std::string& path);
/// Writes mono 16-bit PCM WAV at rateHz; false on failure.
bool writeWav(const std::string& path, const Samples& samples, int rateHz = kRateHz);
/// Speech from espeak-ng with a voice ("fr+m3"), words per minute and pitch 0..99.
Samples speak(const std::string& scratch, const std::string& text, const std::string& voice,
              int wordsPerMinute, int pitch);
/// The output of `sox -n -r 16000 -c 1 OUT synth ARGS...`.
Samples soxSynth(const std::string& scratch, const std::vector<std::string>& args);
/// Runs `sox IN OUT EFFECTS...` on samples and returns OUT read back at kRateHz.
Samples soxEffects(const std::string& scratch, const Samples& in,
                   const std::vector<std::string>& effects);
/// Root mean square of samples (0 when empty).
double rms(const Samples& s);
/// Adds src * gain into dst from index at, growing dst when needed.
void mixInto(Samples& dst, const Samples& src, std::size_t at, float gain = 1.0f);
/// Scales so the largest magnitude is peak.
void normalise(Samples& s, float peak);
/// Seconds to samples at kRateHz.
inline std::size_t samplesOf(double seconds) {
    return static_cast<std::size_t>(seconds * kRateHz);
}

/// Random sentence material in French: the quiz's host and candidates (question to chatter),
/// and, sharing no sentence or vocabulary with them, another channel's programmes (weather,
/// news, cooking) and people talking in the room.
class Phrases {
  public:
    explicit Phrases(std::uint64_t seed) : rng_(seed) {}
    std::string question(int number);
    std::string answers();
    std::string candidate();
    std::string verdict();
    std::string chatter();
    std::string weather();
    std::string news();
    std::string cooking();
    std::string roomTalk();
    std::mt19937_64& rng() { return rng_; }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double uniformReal(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(uniform(0, static_cast<int>(v.size()) - 1))];
    }

  private:
    std::mt19937_64 rng_;
};

}  // namespace corpus
