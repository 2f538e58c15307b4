// A recording played as if the microphone heard it, paced by the owner's clock: the way
// tests and demos drive the recogniser without a sound card.
#include <algorithm>
#include <cmath>

#include "engine/audio_sync.h"

namespace engine {

FeedCaptureSource::FeedCaptureSource(std::vector<float> samples, int sampleRateHz,
                                     std::function<double()> nowMs, bool loop)
    : samples_(std::move(samples)),
      sampleRateHz_(sampleRateHz),
      nowMs_(std::move(nowMs)),
      loop_(loop) {
    if (sampleRateHz_ <= 0) error_ = "invalid sample rate";
}

std::unique_ptr<FeedCaptureSource> FeedCaptureSource::fromFile(const std::string& path,
                                                               std::function<double()> nowMs) {
    std::vector<float> samples;
    int rate = 0;
    std::string error = readAudioFileMono(path, samples, rate);
    auto source = std::make_unique<FeedCaptureSource>(
        std::move(samples), error.empty() ? rate : 8000, std::move(nowMs));
    source->error_ = error;
    return source;
}

std::string FeedCaptureSource::open(Sink sink) {
    if (!error_.empty()) return error_;
    if (!failOpen_.empty()) return failOpen_;
    sink_ = std::move(sink);
    if (!started_) {  // the recording starts playing at the first open ...
        started_ = true;
        openedAtMs_ = nowMs_();
        delivered_ = 0;
    } else {  // ... and plays on while nobody listens, like a television
        delivered_ = due();
    }
    return "";
}

std::size_t FeedCaptureSource::due() const {
    const double elapsedMs = std::max(0.0, nowMs_() - openedAtMs_);
    return static_cast<std::size_t>(std::floor(elapsedMs * sampleRateHz_ / 1000.0));
}

void FeedCaptureSource::close() {
    sink_ = nullptr;
}

void FeedCaptureSource::service() {
    if (!sink_) return;
    const std::size_t upTo = due();
    if (upTo <= delivered_) return;
    std::vector<float> chunk(upTo - delivered_, 0.0f);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        std::size_t at = delivered_ + i;
        if (loop_ && !samples_.empty()) at %= samples_.size();
        if (at < samples_.size()) chunk[i] = samples_[at];
    }
    delivered_ = upTo;
    sink_(chunk.data(), chunk.size());
}

}  // namespace engine
