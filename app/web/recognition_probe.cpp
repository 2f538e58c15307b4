// Module._qz_measure_recognition: one recognition as the page runs it, timed, for the web
// benchmark. The match runs step by step exactly as the recogniser gives it to the frames, so
// the figures are the compute one recognition costs the page and the longest step a frame
// has to carry.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio_sync.h"

extern "C" {

/// Matches count samples at 8 kHz against the fingerprint file at fingerprintPath (in the
/// page's file system). Returns a JSON text (the caller frees it): {"error"} or
/// {"ms", "steps", "longestStepMs", "stepsMs", "recognised", "positionMs", "score",
/// "runnerUpScore", "speed", "reason"}.
EMSCRIPTEN_KEEPALIVE char* qz_measure_recognition(const char* fingerprintPath, const float* samples,
                                                  int count) {
    std::string out;
    engine::AudioFingerprint fingerprint;
    const std::string error = engine::AudioFingerprint::load(fingerprintPath, fingerprint);
    if (!error.empty()) {
        out = "{\"error\": \"the fingerprint cannot be read\"}";
    } else {
        std::vector<float> heard(samples, samples + (count > 0 ? count : 0));
        const double begin = emscripten_get_now();
        engine::AudioMatchJob job(fingerprint, {}, std::move(heard),
                                  engine::kAudioSyncSampleRateHz);
        double longest = 0;
        std::string each;
        for (bool done = false; !done;) {
            const double t = emscripten_get_now();
            done = job.step();
            const double stepMs = emscripten_get_now() - t;
            longest = std::max(longest, stepMs);
            char one[32];
            std::snprintf(one, sizeof one, "%s%.2f", each.empty() ? "" : ", ", stepMs);
            each += one;
        }
        const double ms = emscripten_get_now() - begin;
        const engine::AudioMatch& m = job.result();
        char buffer[384];
        std::snprintf(buffer, sizeof buffer,
                      "{\"ms\": %.2f, \"steps\": %zu, \"longestStepMs\": %.2f, "
                      "\"recognised\": %s, \"positionMs\": %.3f, \"score\": %d, "
                      "\"runnerUpScore\": %d, \"speed\": %.4f, \"reason\": \"%s\"}",
                      ms, job.stepsTaken(), longest, m.recognised ? "true" : "false",
                      m.endPositionMs, m.score, m.runnerUpScore, m.speed, m.reason.c_str());
        out = buffer;
        out.insert(out.size() - 1, ", \"stepsMs\": [" + each + "]");
    }
    char* copy = static_cast<char*>(std::malloc(out.size() + 1));
    std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}
}
