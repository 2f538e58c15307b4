// The audio of a device that plays nothing (headless device, or no sound output): it records
// what was played, for tests. Private to the engine.
#pragma once
#include <string>
#include <vector>

#include "engine/audio.h"
#include "engine/log.h"

namespace engine {

class SilentAudio : public Audio {
  public:
    static constexpr int kChannels = 32;
    SilentAudio(std::string assetsDir, Log& log);
    SoundId loadSound(const std::string& file) override;
    int play(SoundId sound) override;
    void stopAll() override;
    void setVolume(double volume, int channel = 0) override;
    double volume(int channel = 0) const override;
    int channelCount() const override { return kChannels; }

  private:
    std::string assetsDir_;
    Log& log_;
    std::vector<std::string> files_;
    std::vector<double> volumes_;  // [0] is the master volume
    int channel_ = 0;
};

}  // namespace engine
