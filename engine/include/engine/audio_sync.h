// Broadcast audio recognition: the episode fingerprint, its file, the matcher and the
// recogniser that listens to a capture source. Knows nothing of the app; no network.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_capture.h"

namespace engine {

/// Sample rate in Hz at which every fingerprint and query is analysed.
inline constexpr int kAudioSyncSampleRateHz = 8000;

/// Reads a sound file (WAV, FLAC, ...) as mono samples in -1..1 and its sample rate in Hz.
/// Returns "" on success, otherwise an error text naming the file.
std::string readAudioFileMono(const std::string& path, std::vector<float>& samples,
                              int& sampleRateHz);

/// Resamples mono samples from inRateHz to outRateHz (libsamplerate, best quality); returns the
/// input unchanged when the rates are equal.
std::vector<float> resampleAudio(const std::vector<float>& samples, int inRateHz, int outRateHz);

/// One landmark: a hashed pair of spectral peaks and the analysis frame of its first peak.
struct AudioLandmark {
    std::uint32_t hash = 0;   ///< packed first-peak bin, bin difference and frame difference
    std::uint32_t frame = 0;  ///< analysis frame (hop) index of the first peak
};

/// The acoustic fingerprint of one episode: its landmarks sorted by hash, ready for lookups.
class AudioFingerprint {
  public:
    /// Analyses mono samples at any sample rate (resampled to kAudioSyncSampleRateHz).
    static AudioFingerprint fromSamples(const std::vector<float>& samples, int sampleRateHz);
    /// Reads a fingerprint file; returns "" and fills out, or a clear error text (file missing,
    /// not a fingerprint file, other version, truncated, corrupted) leaving out untouched.
    static std::string load(const std::string& path, AudioFingerprint& out);
    /// Parses the bytes of a fingerprint file; same results as load.
    static std::string parse(const std::vector<std::uint8_t>& bytes, AudioFingerprint& out);
    /// Writes the file (atomically: temporary file then rename); returns "" or an error text.
    std::string save(const std::string& path) const;
    /// The bytes save writes.
    std::vector<std::uint8_t> serialize() const;

    /// Duration of the analysed audio in ms.
    double durationMs() const;
    /// Number of analysis frames.
    std::uint32_t frameCount() const { return frameCount_; }
    /// Distance between two analysis frames in ms.
    static double hopMs();
    /// Number of landmarks in the index.
    std::size_t landmarkCount() const { return hashes_.size(); }
    /// Landmarks whose hash equals hash, as a [first, last) range of frame indices.
    std::pair<const std::uint32_t*, const std::uint32_t*> framesOf(std::uint32_t hash) const;
    /// True when both fingerprints hold the same landmarks and frame count.
    bool operator==(const AudioFingerprint& other) const;

  private:
    std::uint32_t frameCount_ = 0;
    std::vector<std::uint32_t> hashes_;  // sorted
    std::vector<std::uint32_t> frames_;  // frames_[i] belongs to hashes_[i]
    friend class AudioFingerprintBuilder;
};

/// What the matcher concluded about one capture.
struct AudioMatch {
    bool recognised = false;   ///< true only when the position is unambiguous
    double endPositionMs = 0;  ///< episode position of the capture's last sample, when recognised
    int score = 0;             ///< landmarks agreeing with the best position
    int runnerUpScore = 0;     ///< landmarks agreeing with the best other position
    double speed = 1.0;        ///< playback speed of the capture relative to the episode
    std::string reason;        ///< why it was not recognised ("" when recognised)
};

/// Tunable settings of the matcher. The verdict itself is the peak-by-peak verification of the
/// best-voted positions, whose thresholds are the matcher's own.
struct AudioMatcherOptions {
    /// No longer decides: only names the refusal ("too few landmarks agree") when no position
    /// gathers enough votes to be verified.
    int minScore = 18;
    /// No longer decides: only names the refusal ("ambiguous: ...") when no position gathers
    /// enough votes to be verified.
    double minRatio = 2.0;
    double distinctPositionMs = 250;  ///< positions farther apart than this compete
    double maxSpeedDeviation = 0.02;  ///< captures up to this fraction faster or slower are found
    double speedStep = 0.005;         ///< spacing of the speeds tried
    double minCoverage = 0.5;  ///< share of the capture's seconds that must agree (rounded down)
};

/// Finds where a short capture lies in an episode; one-core, allocation per call, thread-safe
/// for concurrent match calls on the same matcher.
class AudioMatcher {
  public:
    /// Matches against fingerprint, which must outlive the matcher.
    explicit AudioMatcher(const AudioFingerprint& fingerprint, AudioMatcherOptions options = {});
    /// Matches mono samples at sampleRateHz (any rate): the episode position of their end, or
    /// not recognised when nothing, or nothing unambiguous, matches.
    AudioMatch match(const std::vector<float>& samples, int sampleRateHz) const;

  private:
    const AudioFingerprint& fingerprint_;
    AudioMatcherOptions options_;
};

/// One match done a bounded step at a time, for an event loop that has no thread to spare (a
/// page built without threads): each step analyses at most half a second of the capture's
/// spectrum or looks up a few thousand landmarks. Run to its end, it gives exactly what
/// AudioMatcher::match gives for the same samples (match runs one of these whole).
class AudioMatchJob {
  public:
    /// Matches samples at sampleRateHz against fingerprint, which must outlive the job.
    AudioMatchJob(const AudioFingerprint& fingerprint, AudioMatcherOptions options,
                  std::vector<float> samples, int sampleRateHz);
    ~AudioMatchJob();
    AudioMatchJob(AudioMatchJob&&) noexcept;
    AudioMatchJob& operator=(AudioMatchJob&&) noexcept;
    /// Does one step; true once the outcome is ready (then it does nothing more).
    bool step();
    /// True once the outcome is ready.
    bool done() const;
    /// The outcome, once done.
    const AudioMatch& result() const;
    /// Steps that did work so far.
    std::size_t stepsTaken() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Listening settings of a recogniser.
struct AudioSyncOptions {
    double firstAttemptMs = 3000;  ///< audio heard before the first match attempt
    double attemptEveryMs = 1000;  ///< new audio between two attempts
    double windowMs = 8000;        ///< longest stretch of recent audio one attempt matches
    bool analysisThread = true;    ///< match on a worker thread (false: inside poll, for tests)
    /// Without a thread: spread each match over the polls, giving each poll steps of it until
    /// analysisSliceMs of real time went by (at least one step), so no frame is frozen by a
    /// whole match. false: the match runs whole inside one poll.
    bool analysisInSlices = false;
    double analysisSliceMs = 2;   ///< the real time each poll gives a match in slices
    AudioMatcherOptions matcher;  ///< decision thresholds
};

/// The outcome of one recognition, delivered by poll.
struct AudioSyncResult {
    bool recognised = false;  ///< false when the time ran out before a confident match
    double positionMs = 0;    ///< broadcast position in ms at the moment of delivery, if recognised
};

/// Listens to a capture source and tells where the broadcast stands. Every call, and the
/// result callback, happen on the owner's event thread; matching may run on a worker thread.
class AudioSyncRecognizer {
  public:
    /// Called from poll with the outcome of a recognition.
    using ResultHandler = std::function<void(const AudioSyncResult&)>;

    /// Listens to source with the clock nowMs (ms, any origin, read on the event thread only).
    AudioSyncRecognizer(std::unique_ptr<AudioCaptureSource> source, std::function<double()> nowMs,
                        AudioSyncOptions options = {});
    ~AudioSyncRecognizer();
    AudioSyncRecognizer(const AudioSyncRecognizer&) = delete;
    AudioSyncRecognizer& operator=(const AudioSyncRecognizer&) = delete;

    /// Loads the episode's fingerprint file; returns "" or the error text (the previous
    /// fingerprint, if any, stays in use on error). Stops a running recognition.
    std::string setFingerprint(const std::string& path);
    /// Uses an already loaded fingerprint. Stops a running recognition.
    void setFingerprint(AudioFingerprint fingerprint);
    /// Sets the handler that poll calls with each outcome.
    void onResult(ResultHandler handler) { handler_ = std::move(handler); }
    /// Starts one recognition that listens at most timeoutMs; restarts a running one. Returns
    /// "" or an error text (no fingerprint, capture device unavailable); no result follows then.
    std::string start(double timeoutMs);
    /// Ends a running recognition without a result; harmless when none runs.
    void stop();
    /// True between start and the delivery of its result or stop.
    bool running() const { return running_; }
    /// Gives the recogniser its turn: takes captured audio, starts match attempts, and delivers
    /// a result (recognised, or not recognised once timeoutMs has passed). Call once per frame.
    void poll();
    /// True while a match attempt is in progress on the worker thread.
    bool analysing() const;
    /// Number of match attempts started so far (for tests that time the analysis).
    std::uint64_t attemptsStarted() const { return attemptsStarted_; }

  private:
    struct Worker;
    void deliver(const AudioSyncResult& result);

    std::unique_ptr<AudioCaptureSource> source_;
    std::function<double()> nowMs_;
    AudioSyncOptions options_;
    ResultHandler handler_;
    std::shared_ptr<const AudioFingerprint> fingerprint_;
    std::unique_ptr<Worker> worker_;
    bool running_ = false;
    double deadlineMs_ = 0;
    int captureRateHz_ = 0;
    std::vector<float> heard_;  // recent captured audio at captureRateHz_
    double heardEndMs_ = 0;     // clock reading when the last heard sample was captured
    double heardTotalMs_ = 0;   // audio heard since start
    double nextAttemptAtHeardMs_ = 0;
    std::uint64_t attemptsStarted_ = 0;
};

}  // namespace engine
