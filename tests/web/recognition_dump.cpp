// recognition_dump EPISODE.fpr HEARD.wav...: the native build's match of each sound file
// against the fingerprint, one JSON object a line in the page probe's format
// (app/web/recognition_probe.cpp), so that the browser test can hold the page's recogniser to
// the native one on the same samples.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio_sync.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: recognition_dump EPISODE.fpr HEARD.wav...\n");
        return 2;
    }
    engine::AudioFingerprint fingerprint;
    if (std::string error = engine::AudioFingerprint::load(argv[1], fingerprint); !error.empty()) {
        std::fprintf(stderr, "recognition_dump: %s\n", error.c_str());
        return 2;
    }
    const engine::AudioMatcher matcher(fingerprint);
    for (int i = 2; i < argc; ++i) {
        std::vector<float> samples;
        int rate = 0;
        if (std::string error = engine::readAudioFileMono(argv[i], samples, rate); !error.empty()) {
            std::fprintf(stderr, "recognition_dump: %s\n", error.c_str());
            return 2;
        }
        const engine::AudioMatch m = matcher.match(samples, rate);
        std::printf(
            "{\"recognised\": %s, \"positionMs\": %.3f, \"score\": %d, "
            "\"runnerUpScore\": %d, \"speed\": %.4f, \"reason\": \"%s\"}\n",
            m.recognised ? "true" : "false", m.endPositionMs, m.score, m.runnerUpScore, m.speed,
            m.reason.c_str());
    }
    return 0;
}
