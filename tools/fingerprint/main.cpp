// quizoria-fingerprint EPISODE.wav OUT.fpr: builds the fingerprint file of an episode's
// broadcast audio (any sound file libsndfile reads, any rate and channel count).
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/audio_sync.h"

// Decodes the recording to mono floats, fingerprints them at the rate the reader reports and saves
// the result, exiting with 2 on wrong usage and 1 on failure; progress and errors go to stderr, so
// stdout carries just the closing summary.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s EPISODE.wav OUT.fpr\n", argv[0]);
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<float> samples;
    int rate = 0;
    std::string error = engine::readAudioFileMono(argv[1], samples, rate);
    if (!error.empty()) {
        std::fprintf(stderr, "quizoria-fingerprint: %s\n", error.c_str());
        return 1;
    }
    // A file can open without error yet yield no samples; stopping here leaves OUT.fpr unwritten.
    if (samples.empty()) {
        std::fprintf(stderr, "quizoria-fingerprint: %s holds no audio\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "analysing %.1f s of audio at %d Hz...\n",
                 static_cast<double>(samples.size()) / rate, rate);
    const engine::AudioFingerprint fp = engine::AudioFingerprint::fromSamples(samples, rate);
    error = fp.save(argv[2]);
    if (!error.empty()) {
        std::fprintf(stderr, "quizoria-fingerprint: %s\n", error.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Serialised just to measure its size, after the clock was read, so the reported time excludes
    // it.
    const double bytes = static_cast<double>(fp.serialize().size());
    // 3.6e6 ms make an hour: 1,500,000 bytes for 1,800,000 ms (0.5 h) print as 3.00 MB per hour.
    std::printf("%s: %zu landmarks, %.0f bytes (%.2f MB per hour of audio), %.1f s\n", argv[2],
                fp.landmarkCount(), bytes, bytes / (fp.durationMs() / 3.6e6) / 1e6, seconds);
    return 0;
}
