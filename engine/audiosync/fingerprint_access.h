// Access to the fingerprint's storage for the builder, the parser and the matcher. Internal
// to the audiosync library; not a public engine interface.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/audio_sync.h"

namespace engine {

class AudioFingerprintBuilder {
  public:
    static void fill(AudioFingerprint& fp, std::uint32_t frameCount,
                     std::vector<AudioLandmark> landmarks) {
        std::sort(landmarks.begin(), landmarks.end(),
                  [](const AudioLandmark& a, const AudioLandmark& b) {
                      return a.hash != b.hash ? a.hash < b.hash : a.frame < b.frame;
                  });
        fp.frameCount_ = frameCount;
        fp.hashes_.resize(landmarks.size());
        fp.frames_.resize(landmarks.size());
        for (std::size_t i = 0; i < landmarks.size(); ++i) {
            fp.hashes_[i] = landmarks[i].hash;
            fp.frames_[i] = landmarks[i].frame;
        }
    }
    static void fillSorted(AudioFingerprint& fp, std::uint32_t frameCount,
                           std::vector<std::uint32_t> hashes, std::vector<std::uint32_t> frames) {
        fp.frameCount_ = frameCount;
        fp.hashes_ = std::move(hashes);
        fp.frames_ = std::move(frames);
    }
    // The matcher's verification reads the episode's peaks back from every landmark.
    static const std::vector<std::uint32_t>& hashes(const AudioFingerprint& fp) {
        return fp.hashes_;
    }
    static const std::vector<std::uint32_t>& frames(const AudioFingerprint& fp) {
        return fp.frames_;
    }
};

}  // namespace engine
