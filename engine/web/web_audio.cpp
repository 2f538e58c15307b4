// Sounds through the page's Web Audio: each file is read from the packaged assets once and
// decoded by the browser into a buffer; a play starts a buffer source on a free channel (a gain
// node of its own, into the master gain). Browsers keep an audio context silent until the
// player's first touch: the context is resumed from the page's first pointerdown
// (Module.qzAudioUnlock), and sounds asked for before that are not played.
#include "web/web_audio.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace engine {

namespace {

// The JavaScript below is laid out by hand: clang-format does not know its syntax.
// clang-format off
EM_JS(void, qz_audio_setup, (int channels), {
    const A = {ctx : null, buffers : {}, pending : {}, gains : [], master : null, busy : []};
    Module.qzAudio = A;
    A.context = () => {
        if (A.ctx) return A.ctx;
        const C = window.AudioContext || window.webkitAudioContext;
        if (!C) return null;
        A.ctx = new C();
        A.master = A.ctx.createGain();
        A.master.connect(A.ctx.destination);
        for (let i = 0; i < channels; i++) {
            const g = A.ctx.createGain();
            g.connect(A.master);
            A.gains.push(g);
            A.busy.push(null);
        }
        for (const id in A.pending) A.decode(id, A.pending[id]);
        A.pending = {};
        return A.ctx;
    };
    A.decode = (id, bytes) => {
        A.ctx.decodeAudioData(bytes.buffer.slice(0), (b) => { A.buffers[id] = b; },
                              () => console.warn("a sound cannot be decoded (" + id + ")"));
    };
    Module.qzAudioUnlock = () => {
        const ctx = A.context();
        if (ctx && ctx.state !== "running") ctx.resume();
    };
    Module.qzAudioPlayed = 0;
});

EM_JS(void, qz_audio_load, (int id, const unsigned char* bytes, int size), {
    const A = Module.qzAudio;
    const copy = new Uint8Array(HEAPU8.subarray(bytes, bytes + size));
    if (A.ctx) A.decode(id, copy);
    else A.pending[id] = copy;
});

// Returns the channel (1-based) the sound plays on, or 0 (silent until the first touch,
// not decoded yet, or every channel busy).
EM_JS(int, qz_audio_play, (int id), {
    const A = Module.qzAudio;
    if (!A.ctx || A.ctx.state !== "running" || !A.buffers[id]) return 0;
    const channel = A.busy.indexOf(null);
    if (channel < 0) return 0;
    const source = A.ctx.createBufferSource();
    source.buffer = A.buffers[id];
    source.connect(A.gains[channel]);
    source.onended = () => { if (A.busy[channel] === source) A.busy[channel] = null; };
    A.busy[channel] = source;
    source.start();
    Module.qzAudioPlayed++;
    return channel + 1;
});

EM_JS(void, qz_audio_stop_all, (), {
    const A = Module.qzAudio;
    for (let i = 0; i < A.busy.length; i++) {
        if (A.busy[i]) A.busy[i].stop();
        A.busy[i] = null;
    }
});

EM_JS(void, qz_audio_volume, (int channel, double volume), {
    const A = Module.qzAudio;
    if (!A.ctx) A.context();
    if (!A.ctx) return;
    if (channel === 0) {
        A.master.gain.value = volume;
        for (const g of A.gains) g.gain.value = volume;
    } else {
        A.gains[channel - 1].gain.value = volume;
    }
});
// clang-format on

class WebAudio : public Audio {
  public:
    static constexpr int kChannels = 32;

    explicit WebAudio(std::string assetsDir) : assetsDir_(std::move(assetsDir)) {
        volumes_.assign(kChannels + 1, 1.0);
        qz_audio_setup(kChannels);
    }

    SoundId loadSound(const std::string& file) override {
        auto known = byFile_.find(file);
        if (known != byFile_.end()) return known->second;
        std::filesystem::path p(file);
        std::string path =
            p.is_absolute() ? file : (std::filesystem::path(assetsDir_) / p).string();
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) return 0;
        if (bytes.empty()) return 0;
        files_.push_back(file);
        SoundId id = files_.size();
        byFile_.emplace(file, id);
        qz_audio_load(static_cast<int>(id), bytes.data(), static_cast<int>(bytes.size()));
        return id;
    }

    int play(SoundId sound) override {
        if (sound == 0 || sound > files_.size()) return 0;
        played_.push_back(files_[sound - 1]);
        return qz_audio_play(static_cast<int>(sound));
    }

    void stopAll() override { qz_audio_stop_all(); }

    void setVolume(double volume, int channel) override {
        double v = std::clamp(std::isnan(volume) ? 0.0 : volume, 0.0, 1.0);
        if (channel == 0) {
            volumes_.assign(kChannels + 1, v);
        } else if (channel >= 1 && channel <= kChannels) {
            volumes_[static_cast<std::size_t>(channel)] = v;
        } else {
            return;
        }
        qz_audio_volume(channel, v);
    }

    double volume(int channel) const override {
        if (channel < 0 || channel > kChannels) return 0;
        return volumes_[static_cast<std::size_t>(channel)];
    }

    int channelCount() const override { return kChannels; }

  private:
    std::string assetsDir_;
    std::vector<std::string> files_;
    std::map<std::string, SoundId> byFile_;
    std::vector<double> volumes_;  // [0] is the master volume
};

}  // namespace

std::unique_ptr<Audio> makeWebAudio(const std::string& assetsDir) {
    return std::make_unique<WebAudio>(assetsDir);
}

}  // namespace engine
