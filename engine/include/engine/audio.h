// Short sounds loaded into memory and played, with a master volume and per-channel volumes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

/// Identifies a loaded sound; 0 means "not loaded".
using SoundId = std::uint64_t;

/// The audio of one device. The headless device plays nothing but records what was played.
class Audio {
  public:
    virtual ~Audio() = default;
    /// Loads a sound file (from the assets folder, or a full path). Returns 0 when it could not
    /// be loaded (logged); playing 0 does nothing.
    virtual SoundId loadSound(const std::string& file) = 0;
    /// Plays a loaded sound on a free channel; returns the channel (1-based) or 0.
    virtual int play(SoundId sound) = 0;
    /// Stops every sound.
    virtual void stopAll() = 0;
    /// Sets the volume 0..1 of one channel, or of every channel and the master when channel is 0.
    virtual void setVolume(double volume, int channel = 0) = 0;
    virtual double volume(int channel = 0) const = 0;
    /// Number of channels.
    virtual int channelCount() const = 0;
    /// Files played so far, in order (for tests; the real device records them too).
    const std::vector<std::string>& played() const { return played_; }

  protected:
    std::vector<std::string> played_;
};

class Log;

/// Opens the machine's sound output through SDL_mixer (32 channels; sounds from the assets
/// folder or full paths), for the desktop window. SDL_mixer's output is one per process: open
/// one at a time. Null when there is no sound output (logged) or no SDL_mixer in this build.
std::unique_ptr<Audio> openMixerAudio(const std::string& assetsDir, Log& log);

}  // namespace engine
