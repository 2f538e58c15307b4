// The recogniser: keeps the last seconds heard, tries a match every second on a worker
// thread (or, without threads, a slice of it at each poll), and hands the outcome to the owner
// only from poll(), on its event thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/audio_sync.h"

namespace engine {

// Matches captured audio against a fingerprint and works out the position the sound has reached by
// now. start() opens the capture, and each poll() pulls in samples, collects a finished attempt,
// checks the deadline and may submit a new attempt. Worker runs that attempt on its thread, in
// slices or inline, and all three ways leave the outcome in done and match for take(). The
// generation number, raised by both start() and stop(), ties an outcome to its recognition, so one
// that arrives late is discarded.
struct AudioSyncRecognizer::Worker {
    struct Job {
        std::shared_ptr<const AudioFingerprint> fingerprint;
        std::vector<float> samples;
        int rateHz = 0;
        double captureEndMs = 0;
        std::uint64_t generation = 0;
    };

    // A thread takes precedence over slices when both are asked for. It starts in the constructor
    // body, once every member exists, including those declared after thread.
    Worker(AudioMatcherOptions matcherOptions, bool threaded, bool inSlices)
        : options(matcherOptions), slices(!threaded && inSlices) {
        if (threaded) thread = std::thread([this] { run(); });
    }
    ~Worker() {
        if (thread.joinable()) {
            {
                // Setting quit under the mutex keeps run() from missing it between testing its
                // condition and going to sleep. The join then waits out a match under way, while a
                // job still queued is dropped.
                std::lock_guard lock(mutex);
                quit = true;
            }
            wake.notify_all();
            thread.join();
        }
    }

    // Matches now (no worker thread), begins a match done in slices, or queues the job for
    // the worker.
    void submit(Job next) {
        // Raised before the job is queued; set afterwards, it could overwrite the false that a
        // quick worker had already stored.
        busy = true;
        if (slices) {
            sliced.emplace(*next.fingerprint, options, std::move(next.samples), next.rateHz);
            next.samples = {};
            slicedJob = std::move(next);
            return;
        }
        if (!thread.joinable()) {
            AudioMatch m =
                AudioMatcher(*next.fingerprint, options).match(next.samples, next.rateHz);
            std::lock_guard lock(mutex);
            done = std::move(next);
            match = std::move(m);
            hasResult = true;
            busy = false;
            return;
        }
        {
            std::lock_guard lock(mutex);
            job = std::move(next);
            hasJob = true;
        }
        wake.notify_all();
    }

    // Gives the match in slices steps until budgetMs of real time went by (at least one).
    void advance(double budgetMs) {
        if (!sliced) return;
        const auto begin = std::chrono::steady_clock::now();
        // The clock is read after each step, so a single long step can overrun the budget. No lock
        // is needed here, since slices exist only without a worker thread.
        while (!sliced->step()) {
            const std::chrono::duration<double, std::milli> spent =
                std::chrono::steady_clock::now() - begin;
            if (spent.count() >= budgetMs) return;
        }
        done = std::move(slicedJob);
        match = sliced->result();
        hasResult = true;
        sliced.reset();
        busy = false;
    }

    // Drops a match in slices (its recognition was stopped).
    void cancelSlices() {
        if (!sliced) return;
        sliced.reset();
        busy = false;
    }

    // Takes a finished attempt, if any.
    bool take(Job& finished, AudioMatch& result) {
        std::lock_guard lock(mutex);
        if (!hasResult) return false;
        hasResult = false;
        finished = std::move(done);
        result = std::move(match);
        return true;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return quit || hasJob; });
            if (quit) return;
            Job current = std::move(job);
            hasJob = false;
            // The match runs unlocked so that take() on the event thread need not wait for it.
            lock.unlock();
            AudioMatch m =
                AudioMatcher(*current.fingerprint, options).match(current.samples, current.rateHz);
            lock.lock();
            done = std::move(current);
            match = std::move(m);
            hasResult = true;
            // Cleared after the result is stored and with the lock still held, so whoever sees
            // busy false finds the result in place.
            busy = false;
        }
    }

    AudioMatcherOptions options;
    const bool slices;
    std::optional<AudioMatchJob> sliced;  // the match in slices under way
    Job slicedJob;                        // its attempt (the samples moved into it)
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool quit = false;
    bool hasJob = false;
    Job job;
    bool hasResult = false;
    Job done;
    AudioMatch match;
    std::atomic<bool> busy{false};
    std::uint64_t generation = 0;  // event thread only: the recognition in progress
};

AudioSyncRecognizer::AudioSyncRecognizer(std::unique_ptr<AudioCaptureSource> source,
                                         std::function<double()> nowMs, AudioSyncOptions options)
    : source_(std::move(source)),
      nowMs_(std::move(nowMs)),
      options_(options),
      worker_(std::make_unique<Worker>(options.matcher, options.analysisThread,
                                       options.analysisInSlices)) {}

AudioSyncRecognizer::~AudioSyncRecognizer() {
    // Must come before the reset, because stop() uses worker_.
    stop();
    worker_.reset();
}

std::string AudioSyncRecognizer::setFingerprint(const std::string& path) {
    AudioFingerprint loaded;
    std::string error = AudioFingerprint::load(path, loaded);
    if (!error.empty()) return error;
    setFingerprint(std::move(loaded));
    return "";
}

// An attempt still running keeps its own share of the old fingerprint, so replacing it here does
// not pull it from under the worker.
void AudioSyncRecognizer::setFingerprint(AudioFingerprint fingerprint) {
    stop();
    fingerprint_ = std::make_shared<const AudioFingerprint>(std::move(fingerprint));
}

std::string AudioSyncRecognizer::start(double timeoutMs) {
    stop();
    if (!fingerprint_) return "no fingerprint file has been set";
    if (!source_) return "no capture source";
    heard_.clear();
    heardTotalMs_ = 0;
    std::string error = source_->open([this](const float* samples, std::size_t count) {
        heard_.insert(heard_.end(), samples, samples + count);
        // Counts everything heard, and trimming heard_ does not lower it: 800 samples at 8000 Hz
        // add 100 ms.
        if (captureRateHz_ > 0)
            heardTotalMs_ += 1000.0 * static_cast<double>(count) / captureRateHz_;
    });
    if (!error.empty()) return error;
    captureRateHz_ = source_->sampleRateHz();
    if (captureRateHz_ <= 0) {
        // Closed directly because running_ is still false, which would make stop() return without
        // doing anything.
        source_->close();
        return "capture source reports no sample rate";
    }
    deadlineMs_ = nowMs_() + timeoutMs;
    nextAttemptAtHeardMs_ = options_.firstAttemptMs;
    ++worker_->generation;
    running_ = true;
    return "";
}

void AudioSyncRecognizer::stop() {
    if (!running_) return;
    running_ = false;
    ++worker_->generation;  // a late attempt of this recognition is dropped
    worker_->cancelSlices();
    source_->close();
}

bool AudioSyncRecognizer::analysing() const {
    return worker_->busy;
}

void AudioSyncRecognizer::deliver(const AudioSyncResult& result) {
    // Stopping first lets the handler call start() without that new recognition being stopped on
    // return.
    stop();
    if (handler_) {
        ResultHandler handler = handler_;  // the handler may start the next recognition
        handler(result);
    }
}

void AudioSyncRecognizer::poll() {
    if (!running_) return;
    const std::size_t before = heard_.size();
    source_->service();
    // Estimates when the newest sample sounded; it moves only when samples arrived in this poll.
    if (heard_.size() != before) heardEndMs_ = nowMs_() - source_->latencyMs();
    const std::size_t window =
        static_cast<std::size_t>(options_.windowMs * captureRateHz_ / 1000.0) + 1;
    // Trims only past two windows, so the erase does not happen on every poll. With a 10000 ms
    // window at 8000 Hz, window is 80001 and trimming starts above 160002 samples.
    if (heard_.size() > 2 * window)
        heard_.erase(heard_.begin(), heard_.begin() + static_cast<long>(heard_.size() - window));

    auto attemptFinished = [this]() -> bool {
        Worker::Job finished;
        AudioMatch match;
        // take() comes first, so a stale outcome is used up even though it is then ignored.
        if (!worker_->take(finished, match) || finished.generation != worker_->generation)
            return false;
        // A failed match is not reported; attempts continue until the deadline.
        if (!match.recognised) return false;
        AudioSyncResult result;
        result.recognised = true;
        // The broadcast went on while the attempt ran: report where it stands now.
        result.positionMs = match.endPositionMs + (nowMs_() - finished.captureEndMs);
        deliver(result);
        return true;
    };
    worker_->advance(options_.analysisSliceMs);
    // Checked ahead of the deadline, so a match ready in the same poll wins over the timeout.
    if (attemptFinished()) return;

    if (nowMs_() >= deadlineMs_) {
        deliver(AudioSyncResult{});
        return;
    }
    if (!worker_->busy && heardTotalMs_ >= nextAttemptAtHeardMs_ && !heard_.empty()) {
        Worker::Job job;
        job.fingerprint = fingerprint_;
        const std::size_t take = std::min(window, heard_.size());
        // Copies the newest samples, fewer than a window early on, so heard_ can keep changing
        // during the match.
        job.samples.assign(heard_.end() - static_cast<long>(take), heard_.end());
        job.rateHz = captureRateHz_;
        job.captureEndMs = heardEndMs_;
        job.generation = worker_->generation;
        // Counted from the audio heard now, not from the planned time: with an interval of 1000,
        // an attempt due at 3000 but begun at 3400 puts the next at 4400.
        nextAttemptAtHeardMs_ = heardTotalMs_ + options_.attemptEveryMs;
        ++attemptsStarted_;
        worker_->submit(std::move(job));
        // An inline match is already finished here, so it is delivered in this same poll.
        if (!options_.analysisThread && !worker_->slices) attemptFinished();
    }
}

}  // namespace engine
