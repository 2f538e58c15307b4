// The audio of a device without sound output: sounds are checked and remembered, playing one
// records its file, and volumes are kept, so tests can see what the app would have played.
#include "device/silent_audio.h"

#include <unistd.h>

#include <algorithm>

namespace engine {

SilentAudio::SilentAudio(std::string assetsDir, Log& log)
    : assetsDir_(std::move(assetsDir)), log_(log), volumes_(kChannels + 1, 1.0) {}

SoundId SilentAudio::loadSound(const std::string& file) {
    std::string full = !file.empty() && file.front() == '/' ? file : assetsDir_ + "/" + file;
    if (file.empty() || ::access(full.c_str(), R_OK) != 0) {
        log_.warning("sound \"" + file + "\" not found");
        return 0;
    }
    files_.push_back(file);
    return files_.size();
}

int SilentAudio::play(SoundId sound) {
    if (sound == 0 || sound > files_.size()) return 0;
    played_.push_back(files_[sound - 1]);
    channel_ = channel_ % kChannels + 1;
    return channel_;
}

void SilentAudio::stopAll() {}

void SilentAudio::setVolume(double volume, int channel) {
    volume = std::clamp(volume, 0.0, 1.0);
    if (channel <= 0) {
        std::fill(volumes_.begin(), volumes_.end(), volume);
    } else if (channel <= kChannels) {
        volumes_[static_cast<std::size_t>(channel)] = volume;
    }
}

double SilentAudio::volume(int channel) const {
    if (channel < 0 || channel > kChannels) return 0;
    return volumes_[static_cast<std::size_t>(channel)];
}

}  // namespace engine
