// Where recognised audio comes from: the microphone, or a recording fed as if captured.
// A source hands mono samples to its sink only from service(), on the owner's event thread.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

/// A stream of captured mono audio.
class AudioCaptureSource {
  public:
    /// Receives captured samples (-1..1) in capture order; count may be 0.
    using Sink = std::function<void(const float* samples, std::size_t count)>;

    virtual ~AudioCaptureSource() = default;
    /// Starts capturing; returns "" or an error text (no device, refused). Restarts if open.
    virtual std::string open(Sink sink) = 0;
    /// Stops capturing and forgets the sink; harmless when closed.
    virtual void close() = 0;
    /// Hands everything captured since the last call to the sink; call on the event thread.
    virtual void service() = 0;
    /// Sample rate in Hz of the delivered samples (valid once open succeeded).
    virtual int sampleRateHz() const = 0;
    /// How long before service() the last delivered sample was heard, in ms (buffering).
    virtual double latencyMs() const { return 0; }
};

/// Plays samples from memory as if a microphone heard them, paced by a clock: the recording
/// starts at the first open and plays on in real time like a television, heard or not; each
/// service() delivers the samples played since the last one. For tests and demos.
class FeedCaptureSource : public AudioCaptureSource {
  public:
    /// Feeds samples at sampleRateHz, paced by nowMs (ms); after the end, silence follows
    /// unless loop is true (then the samples repeat).
    FeedCaptureSource(std::vector<float> samples, int sampleRateHz, std::function<double()> nowMs,
                      bool loop = false);
    /// Feeds a sound file (any rate, mixed to mono); error() tells if it could not be read.
    static std::unique_ptr<FeedCaptureSource> fromFile(const std::string& path,
                                                       std::function<double()> nowMs);
    std::string open(Sink sink) override;
    void close() override;
    void service() override;
    int sampleRateHz() const override { return sampleRateHz_; }
    /// "" when the samples were loaded, otherwise why not (open then fails with it).
    const std::string& error() const { return error_; }
    /// Makes open fail with text (to exercise a device that refuses); "" to succeed again.
    void failOpenWith(std::string text) { failOpen_ = std::move(text); }
    /// Index of the next sample to deliver (the recording's position).
    std::size_t position() const { return delivered_; }

  private:
    std::vector<float> samples_;
    int sampleRateHz_;
    std::function<double()> nowMs_;
    bool loop_;
    Sink sink_;
    std::size_t due() const;
    bool started_ = false;
    double openedAtMs_ = 0;
    std::size_t delivered_ = 0;
    std::string error_;
    std::string failOpen_;
};

/// The default microphone through SDL2 audio capture (SDL_OpenAudioDevice with iscapture=1).
class SdlMicrophoneSource : public AudioCaptureSource {
  public:
    /// Asks for sampleRateHz mono float capture; the device may grant another rate.
    explicit SdlMicrophoneSource(int sampleRateHz = 16000);
    ~SdlMicrophoneSource() override;
    std::string open(Sink sink) override;
    void close() override;
    void service() override;
    int sampleRateHz() const override;
    double latencyMs() const override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace engine
