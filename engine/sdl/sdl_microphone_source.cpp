// The desktop microphone through SDL2 audio capture. SDL's audio thread only appends to a
// locked buffer; the samples reach the sink from service() on the event thread.
#include <SDL.h>

#include <algorithm>
#include <mutex>

#include "engine/audio_capture.h"

namespace engine {

struct SdlMicrophoneSource::State {
    int wantedRateHz = 16000;
    int rateHz = 0;
    SDL_AudioDeviceID device = 0;
    bool initialisedAudio = false;
    Sink sink;
    std::mutex mutex;
    std::vector<float> pending;    // captured, not yet handed to the sink
    Uint64 lastCallbackTicks = 0;  // performance counter at the last callback
    double latencyMs = 0;          // from the last callback to the last service()

    static void onAudio(void* user, Uint8* stream, int len) {
        auto* self = static_cast<State*>(user);
        const auto* samples = reinterpret_cast<const float*>(stream);
        const std::size_t count = static_cast<std::size_t>(len) / sizeof(float);
        std::lock_guard lock(self->mutex);
        self->lastCallbackTicks = SDL_GetPerformanceCounter();
        // Keep at most ten seconds if the event thread stalls.
        const std::size_t cap = static_cast<std::size_t>(self->rateHz) * 10;
        self->pending.insert(self->pending.end(), samples, samples + count);
        if (self->pending.size() > cap)
            self->pending.erase(
                self->pending.begin(),
                self->pending.begin() + static_cast<long>(self->pending.size() - cap));
    }
};

SdlMicrophoneSource::SdlMicrophoneSource(int sampleRateHz) : state_(std::make_unique<State>()) {
    state_->wantedRateHz = sampleRateHz;
}

SdlMicrophoneSource::~SdlMicrophoneSource() {
    close();
}

std::string SdlMicrophoneSource::open(Sink sink) {
    close();
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return std::string("audio capture unavailable: ") + SDL_GetError();
        state_->initialisedAudio = true;
    }
    SDL_AudioSpec want{};
    want.freq = state_->wantedRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = &State::onAudio;
    want.userdata = state_.get();
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        std::string error = std::string("no microphone available: ") + SDL_GetError();
        close();
        return error;
    }
    state_->device = device;
    state_->rateHz = have.freq;
    state_->sink = std::move(sink);
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.clear();
    }
    SDL_PauseAudioDevice(device, 0);
    return "";
}

void SdlMicrophoneSource::close() {
    if (state_->device != 0) {
        SDL_CloseAudioDevice(state_->device);  // waits for the callback to finish
        state_->device = 0;
    }
    if (state_->initialisedAudio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state_->initialisedAudio = false;
    }
    state_->sink = nullptr;
}

void SdlMicrophoneSource::service() {
    if (state_->device == 0 || !state_->sink) return;
    std::vector<float> taken;
    {
        std::lock_guard lock(state_->mutex);
        taken.swap(state_->pending);
        // The last sample was heard when SDL handed over its buffer.
        if (state_->lastCallbackTicks != 0)
            state_->latencyMs =
                1000.0 *
                static_cast<double>(SDL_GetPerformanceCounter() - state_->lastCallbackTicks) /
                static_cast<double>(SDL_GetPerformanceFrequency());
    }
    if (!taken.empty()) state_->sink(taken.data(), taken.size());
}

int SdlMicrophoneSource::sampleRateHz() const {
    return state_->rateHz;
}

double SdlMicrophoneSource::latencyMs() const {
    return state_->latencyMs;
}

}  // namespace engine
