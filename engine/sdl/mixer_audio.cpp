// Sounds played through SDL_mixer on the machine's sound output (the desktop window's audio):
// each sound is decoded into memory once, played on a free channel, with a master volume and
// per-channel volumes. The headless device uses the silent audio instead.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "engine/audio.h"
#include "engine/log.h"

#if __has_include(<SDL_mixer.h>)
#include <SDL.h>
#include <SDL_mixer.h>
#define QZ_HAVE_MIXER 1
#endif

namespace engine {

#ifdef QZ_HAVE_MIXER
namespace {

class MixerAudio : public Audio {
  public:
    // Sizes both the mixer's channel pool and volumes_, so the two must keep using this one
    // constant.
    static constexpr int kChannels = 32;

    MixerAudio(std::string assetsDir, Log& log) : assetsDir_(std::move(assetsDir)), log_(log) {
        // One slot more than there are channels: index 0 is the master and 1 to 32 are the
        // channels, so channel n here is the mixer's channel n - 1.
        volumes_.assign(kChannels + 1, 1.0);
    }
    // The order matters: playing channels read from the chunks, so they are halted before the
    // chunks are freed, and the chunks go before the mixer that loaded them is closed. The last
    // two calls undo what openMixerAudio opened.
    ~MixerAudio() override {
        Mix_HaltChannel(-1);
        for (Mix_Chunk* c : chunks_) Mix_FreeChunk(c);
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    MixerAudio(const MixerAudio&) = delete;
    MixerAudio& operator=(const MixerAudio&) = delete;

    // Each file is decoded once and found again by the exact string it was asked for with. A
    // failed load is not remembered, so the next call tries the disk again.
    SoundId loadSound(const std::string& file) override {
        auto known = byFile_.find(file);
        if (known != byFile_.end()) return known->second;
        std::filesystem::path p(file);
        std::string path =
            p.is_absolute() ? file : (std::filesystem::path(assetsDir_) / p).string();
        Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
        if (!chunk) {
            log_.warning("sound \"" + file + "\" cannot be loaded: " + Mix_GetError());
            return 0;
        }
        chunks_.push_back(chunk);
        files_.push_back(file);
        // Taken after the push, so ids start at 1 and the chunk sits at id - 1; 0 stays free to
        // mean "not loaded".
        SoundId id = chunks_.size();
        byFile_.emplace(file, id);
        return id;
    }

    int play(SoundId sound) override {
        if (sound == 0 || sound > chunks_.size()) return 0;
        // -1 lets the mixer pick a free channel, and 0 means no extra loops: the sound plays once.
        int channel = Mix_PlayChannel(-1, chunks_[sound - 1], 0);
        if (channel < 0) {
            log_.warning(std::string("no free channel for a sound: ") + Mix_GetError());
            return 0;
        }
        played_.push_back(files_[sound - 1]);
        // The mixer counts from 0, so its channel 0 is returned as 1 and a result of 0 can mean
        // that nothing was played.
        return channel + 1;
    }

    void stopAll() override { Mix_HaltChannel(-1); }

    void setVolume(double volume, int channel) override {
        // NaN is turned into silence first, because clamp would let it through and lround has no
        // usable result for it. A volume of 0.5 becomes level 64 of 128.
        double v = std::clamp(std::isnan(volume) ? 0.0 : volume, 0.0, 1.0);
        int level = static_cast<int>(std::lround(v * MIX_MAX_VOLUME));
        if (channel == 0) {
            // Setting the master also overwrites every channel's own volume, so a per-channel
            // level must be set after it to last.
            volumes_.assign(kChannels + 1, v);
            Mix_MasterVolume(level);
            Mix_Volume(-1, level);
        } else if (channel >= 1 && channel <= kChannels) {
            volumes_[static_cast<std::size_t>(channel)] = v;
            Mix_Volume(channel - 1, level);
        } else {
            log_.warning("there is no sound channel " + std::to_string(channel));
        }
    }

    double volume(int channel) const override {
        if (channel < 0 || channel > kChannels) return 0;
        return volumes_[static_cast<std::size_t>(channel)];
    }

    int channelCount() const override { return kChannels; }

  private:
    std::string assetsDir_;
    Log& log_;
    std::vector<Mix_Chunk*> chunks_;
    std::vector<std::string> files_;
    std::map<std::string, SoundId> byFile_;
    std::vector<double> volumes_;  // [0] is the master volume
};

}  // namespace

// Returns null when there is no output, and the caller then keeps the audio it already has. The
// subsystem is closed again if the mixer cannot open; after success the MixerAudio destructor
// closes both.
std::unique_ptr<Audio> openMixerAudio(const std::string& assetsDir, Log& log) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log.warning(std::string("no sound output: ") + SDL_GetError());
        return nullptr;
    }
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        log.warning(std::string("the sound output cannot be opened: ") + Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    Mix_AllocateChannels(MixerAudio::kChannels);
    return std::make_unique<MixerAudio>(assetsDir, log);
}

#else

std::unique_ptr<Audio> openMixerAudio(const std::string&, Log& log) {
    log.warning("this build has no SDL_mixer: sounds are not played");
    return nullptr;
}

#endif

}  // namespace engine
