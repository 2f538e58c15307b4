// Finding a capture in the episode: landmark lookups vote for time offsets, tried at a few
// playback speeds; only a clear, well-spread winner is a position.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis.h"

namespace engine {
namespace {

constexpr int kClusterFrames = 5;                // votes within 40 ms count for one offset
constexpr std::size_t kLandmarksPerStep = 4096;  // lookups of one step of a sliced match

struct Vote {
    std::int32_t offset;  // episode frame minus capture frame
    std::uint32_t queryFrame;
};

struct Candidate {
    int score = 0;
    double endMs = 0;
    double speed = 1;
    int coveredSeconds = 0;
    int seconds = 0;
};

// Best offset cluster of votes and the best cluster far enough from it.
struct Clusters {
    int bestScore = 0;
    int bestIndex = -1;  // first vote of the best window
    int runnerUpScore = 0;
    std::int32_t runnerUpOffset = 0;
};

Clusters clusterVotes(const std::vector<Vote>& votes, int distinctFrames) {
    Clusters c;
    const int n = static_cast<int>(votes.size());
    std::vector<int> counts(n);
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (j < i) j = i;
        while (j < n && votes[j].offset < votes[i].offset + kClusterFrames) ++j;
        counts[i] = j - i;
        if (counts[i] > c.bestScore) {
            c.bestScore = counts[i];
            c.bestIndex = i;
        }
    }
    if (c.bestIndex < 0) return c;
    const std::int32_t best = votes[c.bestIndex].offset;
    for (int i = 0; i < n; ++i) {
        if (std::abs(votes[i].offset - best) <= distinctFrames) continue;
        if (counts[i] > c.runnerUpScore) {
            c.runnerUpScore = counts[i];
            c.runnerUpOffset = votes[i].offset;
        }
    }
    return c;
}

// The verdict on all candidate positions: only a clear, well-spread winner is a position.
AudioMatch decide(const std::vector<Candidate>& candidates, const AudioMatcherOptions& options,
                  double episodeMs) {
    AudioMatch result;
    if (candidates.empty()) {
        result.reason = "nothing matches";
        return result;
    }
    const auto bestIt =
        std::max_element(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    const Candidate best = *bestIt;
    int runnerUp = 0;
    for (const Candidate& c : candidates)
        if (std::abs(c.endMs - best.endMs) > options.distinctPositionMs)
            runnerUp = std::max(runnerUp, c.score);
    result.score = best.score;
    result.runnerUpScore = runnerUp;
    result.speed = best.speed;
    result.endPositionMs = best.endMs;
    const int needSeconds =
        std::max(std::min(2, best.seconds),
                 static_cast<int>(std::floor(options.minCoverage * best.seconds)));
    if (best.score < options.minScore)
        result.reason = "too few landmarks agree";
    else if (best.score <= options.minRatio * runnerUp)
        result.reason = "ambiguous: another position matches nearly as well";
    else if (best.coveredSeconds < needSeconds)
        result.reason = "the agreeing landmarks do not span the capture";
    else if (best.endMs < 0 || best.endMs > episodeMs + 1000)
        result.reason = "position outside the episode";
    else
        result.recognised = true;
    if (!result.recognised) result.endPositionMs = 0;
    return result;
}

}  // namespace

AudioMatcher::AudioMatcher(const AudioFingerprint& fingerprint, AudioMatcherOptions options)
    : fingerprint_(fingerprint), options_(options) {}

AudioMatch AudioMatcher::match(const std::vector<float>& samples, int sampleRateHz) const {
    AudioMatchJob job(fingerprint_, options_, samples, sampleRateHz);
    while (!job.step()) {
    }
    return job.result();
}

// The match as a sequence of bounded steps: the resampling, the capture's peaks (a step of
// the peak finder each), then for every playback speed its pairing, its lookups a batch of
// landmarks at a time, and its vote count.
struct AudioMatchJob::State {
    enum class Phase { Resample, Peaks, Pair, Lookup, Count, Done };

    const AudioFingerprint& fingerprint;
    AudioMatcherOptions options;
    Phase phase = Phase::Resample;
    AudioMatch result;
    std::vector<float> samples;
    int sampleRateHz = 0;
    double captureMs = 0;
    std::vector<float> at8k;
    std::unique_ptr<audiosync::PeakFinder> finder;
    std::vector<audiosync::Peak> heard;
    std::uint32_t heardFrames = 0;
    std::vector<double> speeds{1.0};
    std::size_t speedIndex = 0;
    std::vector<audiosync::Peak> scaled;
    std::vector<AudioLandmark> landmarks;
    std::size_t nextLandmark = 0;
    std::vector<Candidate> candidates;
    std::vector<Vote> votes;
    std::size_t steps = 0;

    State(const AudioFingerprint& fp, AudioMatcherOptions o) : fingerprint(fp), options(o) {}

    void finish(AudioMatch match) {
        result = std::move(match);
        phase = Phase::Done;
        finder.reset();
        samples = {};
        at8k = {};
        votes = {};
    }

    void resample() {
        // The capture is analysed once; another playback speed moves its peaks in time and
        // frequency (a capture played faster by s has its peaks at frame t / s and bin b * s of
        // the episode's), so each speed only rescales the peaks before pairing them.
        at8k =
            sampleRateHz == kAudioSyncSampleRateHz
                ? std::move(samples)
                : audiosync::resampleByRatio(
                      samples, static_cast<double>(kAudioSyncSampleRateHz) / sampleRateHz, false);
        samples = {};
        if (at8k.empty()) {
            AudioMatch none;
            none.reason = "no audio";
            finish(std::move(none));
            return;
        }
        finder = std::make_unique<audiosync::PeakFinder>(at8k, audiosync::queryPickings());
        heardFrames = audiosync::frameCountFor(at8k.size());
        phase = Phase::Peaks;
    }

    void peaks() {
        if (!finder->step()) return;
        heard = finder->take();
        finder.reset();
        phase = Phase::Pair;
    }

    void pair() {
        const double speed = speeds[speedIndex];
        scaled.clear();
        for (const audiosync::Peak& p : heard) {
            const long bin = std::lround(p.bin / speed);
            if (bin < audiosync::kMinBin || bin > audiosync::kMaxBin) continue;
            scaled.push_back({static_cast<std::uint32_t>(std::lround(p.frame * speed)),
                              static_cast<std::uint16_t>(bin), p.strength});
        }
        landmarks = audiosync::pairPeaks(scaled, audiosync::queryDensity().fanOut);
        nextLandmark = 0;
        votes.clear();
        phase = Phase::Lookup;
    }

    void lookup() {
        const std::size_t end = std::min(landmarks.size(), nextLandmark + kLandmarksPerStep);
        for (; nextLandmark < end; ++nextLandmark) {
            const AudioLandmark& q = landmarks[nextLandmark];
            const int dt = static_cast<int>(q.hash & 63), df = static_cast<int>((q.hash >> 6) & 63);
            const std::uint32_t f1 = q.hash >> 12;
            // Reverberation moves a peak by a frame now and then: the neighbouring frame
            // differences are looked up too.
            for (int ndt = std::max(2, dt - 1); ndt <= std::min(63, dt + 1); ++ndt) {
                const std::uint32_t h = (f1 << 12) | (static_cast<std::uint32_t>(df) << 6) |
                                        static_cast<std::uint32_t>(ndt);
                const auto [first, last] = fingerprint.framesOf(h);
                for (const std::uint32_t* f = first; f != last; ++f)
                    votes.push_back(
                        {static_cast<std::int32_t>(*f) - static_cast<std::int32_t>(q.frame),
                         q.frame});
            }
        }
        if (nextLandmark == landmarks.size()) phase = Phase::Count;
    }

    void count() {
        const double speed = speeds[speedIndex];
        const double hopMs = AudioFingerprint::hopMs();
        const int distinctFrames = static_cast<int>(options.distinctPositionMs / hopMs);
        std::sort(votes.begin(), votes.end(),
                  [](const Vote& a, const Vote& b) { return a.offset < b.offset; });
        const Clusters c = clusterVotes(votes, distinctFrames);
        if (c.bestIndex >= 0) {
            // Offset of the best cluster: median of its votes, then the mean of those near it.
            const int lo = c.bestIndex, hi = c.bestIndex + c.bestScore;
            const std::int32_t median = votes[lo + (hi - lo) / 2].offset;
            double sum = 0;
            int used = 0;
            const int seconds = std::max(
                1, static_cast<int>(std::ceil(heardFrames * speed / audiosync::kFramesPerSecond)));
            std::vector<char> covered(seconds, 0);
            for (int i = lo; i < hi; ++i) {
                if (std::abs(votes[i].offset - median) <= 1) {
                    sum += votes[i].offset;
                    ++used;
                }
                covered[std::min<int>(seconds - 1,
                                      votes[i].queryFrame / audiosync::kFramesPerSecond)] = 1;
            }
            const double offsetFrames = used ? sum / used : median;
            const double endMs = offsetFrames * hopMs + captureMs * speed;
            candidates.push_back({c.bestScore, endMs, speed,
                                  static_cast<int>(std::count(covered.begin(), covered.end(), 1)),
                                  seconds});
            if (c.runnerUpScore > 0)
                candidates.push_back({c.runnerUpScore, c.runnerUpOffset * hopMs + captureMs * speed,
                                      speed, 0, seconds});
            // A clear match at the nominal speed needs no other speed tried.
            if (speed == 1.0) {
                AudioMatch early = decide(candidates, options, fingerprint.durationMs());
                if (early.recognised && early.score >= 2 * options.minScore) {
                    finish(std::move(early));
                    return;
                }
            }
        }
        if (++speedIndex < speeds.size()) {
            phase = Phase::Pair;
            return;
        }
        finish(decide(candidates, options, fingerprint.durationMs()));
    }
};

AudioMatchJob::AudioMatchJob(const AudioFingerprint& fingerprint, AudioMatcherOptions options,
                             std::vector<float> samples, int sampleRateHz)
    : state_(std::make_unique<State>(fingerprint, options)) {
    State& s = *state_;
    if (samples.empty() || sampleRateHz <= 0) {
        AudioMatch none;
        none.reason = "no audio";
        s.finish(std::move(none));
        return;
    }
    s.samples = std::move(samples);
    s.sampleRateHz = sampleRateHz;
    s.captureMs = 1000.0 * s.samples.size() / sampleRateHz;
    for (double d = options.speedStep; d <= options.maxSpeedDeviation + 1e-9;
         d += options.speedStep) {
        s.speeds.push_back(1.0 + d);
        s.speeds.push_back(1.0 - d);
    }
}

AudioMatchJob::~AudioMatchJob() = default;
AudioMatchJob::AudioMatchJob(AudioMatchJob&&) noexcept = default;
AudioMatchJob& AudioMatchJob::operator=(AudioMatchJob&&) noexcept = default;

bool AudioMatchJob::step() {
    State& s = *state_;
    switch (s.phase) {
        case State::Phase::Resample:
            s.resample();
            break;
        case State::Phase::Peaks:
            s.peaks();
            break;
        case State::Phase::Pair:
            s.pair();
            break;
        case State::Phase::Lookup:
            s.lookup();
            break;
        case State::Phase::Count:
            s.count();
            break;
        case State::Phase::Done:
            return true;
    }
    ++s.steps;
    return s.phase == State::Phase::Done;
}

bool AudioMatchJob::done() const {
    return state_->phase == State::Phase::Done;
}

const AudioMatch& AudioMatchJob::result() const {
    return state_->result;
}

std::size_t AudioMatchJob::stepsTaken() const {
    return state_->steps;
}

}  // namespace engine
