// The phone's microphone in the page (getUserMedia), captured by an audio context running at
// the recogniser's own rate (kAudioSyncSampleRateHz: the browser resamples, the page never
// does), with the phone's echo cancelling, noise suppression and gain control off (they
// would reshape the broadcast). The audio thread queues the samples; service() takes them on
// the event thread. Asking for the microphone shows the browser's permission prompt; a refusal
// leaves the source silent and is logged by the page.
#include "web/web_microphone.h"

#include <emscripten.h>

#include <array>

#include "engine/audio_sync.h"

namespace engine {

namespace {

// clang-format off
EM_JS(int, qz_mic_open, (int rate), {
    const md = navigator.mediaDevices;
    if (!md || !md.getUserMedia) return 0;
    const C = window.AudioContext || window.webkitAudioContext;
    if (!C) return 0;
    const M = {queue : [], queued : 0, stream : null, ctx : new C({sampleRate : rate}), closed : false};
    Module.qzMic = M;
    Module.qzMicSamples = 0;
    md.getUserMedia({audio : {echoCancellation : false, noiseSuppression : false,
                              autoGainControl : false, channelCount : 1}})
        .then((stream) => {
            if (M.closed) {
                stream.getTracks().forEach((t) => t.stop());
                return;
            }
            M.stream = stream;
            const source = M.ctx.createMediaStreamSource(stream);
            const tap = M.ctx.createScriptProcessor(4096, 1, 1);
            tap.onaudioprocess = (e) => {
                const s = new Float32Array(e.inputBuffer.getChannelData(0));
                M.queue.push(s);
                M.queued += s.length;
                Module.qzMicSamples += s.length;
                // A page left in the background must not pile up minutes of audio.
                while (M.queued > rate * 30) M.queued -= M.queue.shift().length;
            };
            source.connect(tap);
            tap.connect(M.ctx.destination);  // a processor runs only when it is connected
            M.nodes = [ source, tap ];
            if (M.ctx.state !== "running") M.ctx.resume();
        }, (err) => console.warn("the microphone cannot be opened: " + err));
    return 1;
});

// Copies up to `max` queued samples to `out`; returns how many.
EM_JS(int, qz_mic_take, (float* out, int max), {
    const M = Module.qzMic;
    if (!M) return 0;
    let n = 0;
    while (n < max && M.queue.length) {
        const head = M.queue[0];
        const k = Math.min(head.length, max - n);
        HEAPF32.set(head.subarray(0, k), (out >> 2) + n);
        n += k;
        if (k === head.length) M.queue.shift();
        else M.queue[0] = head.subarray(k);
    }
    M.queued -= n;
    return n;
});

EM_JS(void, qz_mic_close, (), {
    const M = Module.qzMic;
    if (!M) return;
    M.closed = true;
    if (M.stream) M.stream.getTracks().forEach((t) => t.stop());
    if (M.nodes) M.nodes.forEach((n) => n.disconnect());
    M.ctx.close();
    Module.qzMic = null;
});
// clang-format on

class WebMicrophoneSource : public AudioCaptureSource {
  public:
    ~WebMicrophoneSource() override { close(); }
    std::string open(Sink sink) override {
        close();
        if (!qz_mic_open(kAudioSyncSampleRateHz)) return "this browser gives no microphone";
        sink_ = std::move(sink);
        open_ = true;
        return "";
    }
    void close() override {
        if (open_) qz_mic_close();
        open_ = false;
        sink_ = nullptr;
    }
    void service() override {
        if (!open_ || !sink_) return;
        for (;;) {
            int n = qz_mic_take(buffer_.data(), static_cast<int>(buffer_.size()));
            if (n <= 0) break;
            sink_(buffer_.data(), static_cast<std::size_t>(n));
        }
    }
    int sampleRateHz() const override { return kAudioSyncSampleRateHz; }
    // One processor block of 4096 samples is the buffering.
    double latencyMs() const override { return 4096.0 * 1000.0 / kAudioSyncSampleRateHz; }

  private:
    Sink sink_;
    bool open_ = false;
    std::array<float, 4096> buffer_{};
};

}  // namespace

std::unique_ptr<AudioCaptureSource> makeWebMicrophone() {
    return std::make_unique<WebMicrophoneSource>();
}

}  // namespace engine
