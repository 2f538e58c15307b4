// Finding a capture in the episode: landmark lookups vote for time offsets, tried at a few
// playback speeds; the best offsets are then verified peak by peak, and only a clear,
// well-spread winner is a position.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis.h"
#include "fingerprint_access.h"

namespace engine {
namespace {

constexpr int kClusterFrames = 5;                // votes within 40 ms count for one offset
constexpr int kWindowsPerSpeed = 3;              // offsets kept per speed for verification
constexpr std::size_t kVerifiedPositions = 4;    // distinct positions verified peak by peak
constexpr int kMinVerifiedVotes = 8;             // fewer landmarks than this: not even verified
constexpr double kMinVerifiedZ = 9;              // heard peaks above chance, in standard deviations
constexpr double kMinVerifiedRatio = 1.5;        // winner's peaks above chance against a rival's
constexpr std::size_t kLandmarksPerStep = 4096;  // lookups of one step of a sliced match
constexpr std::size_t kIndexEntriesPerStep = 1 << 16;  // index entries read back per step

struct Vote {
    std::int32_t offset;  // episode frame minus capture frame
    std::uint32_t queryFrame;
};

struct Candidate {
    int score = 0;  // landmarks voting for this offset
    double offsetFrames = 0;
    double endMs = 0;
    double speed = 1;
    int coveredSeconds = 0;
    int seconds = 0;
    // The verification: the episode's peaks in the capture's span, and how many the capture
    // holds too (within a frame and a bin).
    int episodePeaks = 0;
    int hits = 0;
    double expectedHits = 0;  // what a capture unrelated to this place would hold by chance
    int hitSeconds = 0;
    double excess() const { return hits - expectedHits; }
    double z() const { return (hits - expectedHits) / std::sqrt(std::max(1.0, expectedHits)); }
};

// The densest offset windows, each more than distinctFrames from the denser ones.
std::vector<int> bestWindows(const std::vector<Vote>& votes, int distinctFrames, int keep,
                             std::vector<int>& counts) {
    const int n = static_cast<int>(votes.size());
    counts.assign(n, 0);
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (j < i) j = i;
        while (j < n && votes[j].offset < votes[i].offset + kClusterFrames) ++j;
        counts[i] = j - i;
    }
    // The same choice as going down the windows from the densest (the earlier one first on a
    // tie) and keeping those apart from the kept ones, in a linear pass per kept window rather
    // than a sort of every vote: the count step is one of the longest of a sliced match.
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < keep) {
        int pick = -1;
        for (int i = 0; i < n; ++i) {
            if (pick >= 0 && counts[i] <= counts[pick]) continue;
            bool apart = true;
            for (int c : chosen)
                if (std::abs(votes[c].offset - votes[i].offset) <= distinctFrames) apart = false;
            if (apart) pick = i;
        }
        if (pick < 0) break;
        chosen.push_back(pick);
    }
    return chosen;
}

// The verdict of the votes alone: only a clear, well-spread winner is a position.
AudioMatch decideByVotes(const std::vector<Candidate>& candidates,
                         const AudioMatcherOptions& options, double episodeMs) {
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

struct Point {
    std::int32_t frame;
    std::int32_t bin;
};

// The verification of the best-voted positions. Landmark votes need both peaks of a pair to
// survive the codec and the room; this counts every surviving peak: the episode's peaks in the
// span the capture covers at a candidate's offset (read back from the landmarks, whose two ends
// are peaks) and how many of them the capture also holds within a frame and a bin. The index is
// read back a bounded slice at a time, then each candidate is judged in a step of its own.
class Verification {
  public:
    Verification(std::vector<Candidate>& candidates, const AudioFingerprint& fp,
                 const std::vector<audiosync::Peak>& heard, std::uint32_t heardFrames)
        : candidates_(candidates),
          hashes_(AudioFingerprintBuilder::hashes(fp)),
          frames_(AudioFingerprintBuilder::frames(fp)),
          heard_(heard),
          heardFrames_(heardFrames),
          lo_(candidates.size()),
          hi_(candidates.size()),
          episode_(candidates.size()) {
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
            lo_[c] = static_cast<std::int32_t>(std::lround(candidates_[c].offsetFrames));
            hi_[c] = lo_[c] +
                     static_cast<std::int32_t>(std::lround(heardFrames_ * candidates_[c].speed));
            allLo_ = std::min(allLo_, lo_[c]);
            allHi_ = std::max(allHi_, hi_[c]);
        }
    }

    // One bounded step; true once every candidate is judged.
    bool step() {
        if (nextEntry_ < frames_.size()) {
            gather();
            return false;
        }
        if (nextCandidate_ < candidates_.size()) judge(nextCandidate_++);
        return nextCandidate_ == candidates_.size();
    }

  private:
    void gather() {
        constexpr std::int32_t kPairReach = 63;
        const std::size_t end = std::min(frames_.size(), nextEntry_ + kIndexEntriesPerStep);
        for (std::size_t i = nextEntry_; i < end; ++i) {
            const auto f = static_cast<std::int32_t>(frames_[i]);
            if (f + kPairReach < allLo_ || f >= allHi_) continue;
            const std::uint32_t h = hashes_[i];
            const std::int32_t b1 = static_cast<std::int32_t>(h >> 12) + audiosync::kMinBin;
            const std::int32_t b2 = b1 + static_cast<std::int32_t>((h >> 6) & 63) - 32;
            const std::int32_t f2 = f + static_cast<std::int32_t>(h & 63);
            for (std::size_t c = 0; c < candidates_.size(); ++c) {
                if (f >= lo_[c] && f < hi_[c]) episode_[c].push_back({f, b1});
                if (f2 >= lo_[c] && f2 < hi_[c]) episode_[c].push_back({f2, b2});
            }
        }
        nextEntry_ = end;
    }

    // The capture's peaks at this speed, each widened to +-1 frame and +-1 bin.
    void buildGrid(double speed) {
        gridSpeed_ = speed;
        gridFrames_ = static_cast<int>(std::lround(heardFrames_ * speed)) + 2;
        grid_.assign(static_cast<std::size_t>(gridFrames_) * kBinsSpan, 0);
        for (const audiosync::Peak& p : heard_) {
            const long f = std::lround(p.frame * speed);
            const long b = std::lround(p.bin / speed);
            for (long df = -1; df <= 1; ++df)
                for (long db = -1; db <= 1; ++db) {
                    const long ff = f + df, bb = b + db;
                    if (ff < 0 || ff >= gridFrames_ || bb < audiosync::kMinBin ||
                        bb > audiosync::kMaxBin)
                        continue;
                    grid_[static_cast<std::size_t>(ff) * kBinsSpan + bb] = 1;
                }
        }
        const long set = std::count(grid_.begin(), grid_.end(), 1);
        occupancy_ = static_cast<double>(set) / (static_cast<double>(gridFrames_) *
                                                 (audiosync::kMaxBin - audiosync::kMinBin + 1));
    }

    void judge(std::size_t c) {
        Candidate& cand = candidates_[c];
        if (cand.speed != gridSpeed_) buildGrid(cand.speed);
        std::vector<Point>& pts = episode_[c];
        std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
            return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
        });
        pts.erase(std::unique(pts.begin(), pts.end(),
                              [](const Point& a, const Point& b) {
                                  return a.frame == b.frame && a.bin == b.bin;
                              }),
                  pts.end());
        const int seconds = std::max(
            1, (gridFrames_ + audiosync::kFramesPerSecond - 1) / audiosync::kFramesPerSecond);
        std::vector<char> covered(seconds, 0);
        cand.episodePeaks = static_cast<int>(pts.size());
        cand.hits = 0;
        for (const Point& p : pts) {
            const int qf = p.frame - lo_[c];
            if (qf < 0 || qf >= gridFrames_) continue;
            if (grid_[static_cast<std::size_t>(qf) * kBinsSpan + p.bin]) {
                ++cand.hits;
                covered[std::min(seconds - 1, qf / audiosync::kFramesPerSecond)] = 1;
            }
        }
        cand.expectedHits = occupancy_ * cand.episodePeaks;
        {
            // What the same capture holds of the same episode peaks when shifted in time: the
            // chance level of this place, which speech and music raise above the grid's
            // occupancy (their peaks gather in a few bands).
            double sum = 0;
            int shifts = 0;
            for (int shift : {-60, -30, 30, 60}) {
                int inRange = 0, shiftedHits = 0;
                for (const Point& p : pts) {
                    const int qf = p.frame - lo_[c] - shift;
                    if (qf < 0 || qf >= gridFrames_) continue;
                    ++inRange;
                    shiftedHits += grid_[static_cast<std::size_t>(qf) * kBinsSpan + p.bin];
                }
                if (inRange > 0) {
                    sum += static_cast<double>(shiftedHits) * cand.episodePeaks / inRange;
                    ++shifts;
                }
            }
            if (shifts > 0) cand.expectedHits = std::max(cand.expectedHits, sum / shifts);
        }
        cand.hitSeconds = static_cast<int>(std::count(covered.begin(), covered.end(), 1));
        pts = {};
    }

    static constexpr int kBinsSpan = audiosync::kMaxBin + 2;
    std::vector<Candidate>& candidates_;
    const std::vector<std::uint32_t>& hashes_;
    const std::vector<std::uint32_t>& frames_;
    const std::vector<audiosync::Peak>& heard_;
    std::uint32_t heardFrames_;
    std::vector<std::int32_t> lo_, hi_;
    std::int32_t allLo_ = INT32_MAX, allHi_ = INT32_MIN;
    std::vector<std::vector<Point>> episode_;
    std::size_t nextEntry_ = 0;
    std::size_t nextCandidate_ = 0;
    std::vector<std::uint8_t> grid_;
    double gridSpeed_ = -1;
    int gridFrames_ = 0;
    double occupancy_ = 0;
};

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
// landmarks at a time and its vote count, then the verification of the best-voted positions
// (the index read back a slice at a time, then a step per position) and the verdict.
struct AudioMatchJob::State {
    enum class Phase { Resample, Peaks, Pair, Lookup, Count, Select, Verify, Decide, Done };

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
    std::vector<int> counts;
    AudioMatch byVotes;
    std::vector<Candidate> verified;
    std::unique_ptr<Verification> verification;
    std::size_t steps = 0;

    State(const AudioFingerprint& fp, AudioMatcherOptions o) : fingerprint(fp), options(o) {}

    void finish(AudioMatch match) {
        result = std::move(match);
        phase = Phase::Done;
        finder.reset();
        verification.reset();
        samples = {};
        at8k = {};
        votes = {};
        counts = {};
        heard = {};
        scaled = {};
        landmarks = {};
        candidates = {};
        verified = {};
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
        at8k = {};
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
        if (!votes.empty()) {
            std::sort(votes.begin(), votes.end(),
                      [](const Vote& a, const Vote& b) { return a.offset < b.offset; });
            const int seconds = std::max(
                1, static_cast<int>(std::ceil(heardFrames * speed / audiosync::kFramesPerSecond)));
            for (int lo : bestWindows(votes, distinctFrames, kWindowsPerSpeed, counts)) {
                // Offset of the window: median of its votes, then the mean of those near it.
                const int hi = lo + counts[lo];
                const std::int32_t median = votes[lo + (hi - lo) / 2].offset;
                double sum = 0;
                int used = 0;
                std::vector<char> covered(seconds, 0);
                for (int i = lo; i < hi; ++i) {
                    if (std::abs(votes[i].offset - median) <= 1) {
                        sum += votes[i].offset;
                        ++used;
                    }
                    covered[std::min<int>(seconds - 1,
                                          votes[i].queryFrame / audiosync::kFramesPerSecond)] = 1;
                }
                Candidate cand;
                cand.score = counts[lo];
                cand.offsetFrames = used ? sum / used : median;
                cand.endMs = cand.offsetFrames * hopMs + captureMs * speed;
                cand.speed = speed;
                cand.coveredSeconds =
                    static_cast<int>(std::count(covered.begin(), covered.end(), 1));
                cand.seconds = seconds;
                candidates.push_back(cand);
            }
        }
        // Every speed is tried (stopping at a clear match at the nominal speed let a jingle
        // heard elsewhere win over the true place of a capture played 2 % slower); the
        // verification then judges the best-voted places.
        phase = ++speedIndex < speeds.size() ? Phase::Pair : Phase::Select;
    }

    void select() {
        votes = {};
        counts = {};
        byVotes = decideByVotes(candidates, options, fingerprint.durationMs());
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        // One candidate per position (its best-voted speed), so that the best rivals are
        // verified too and not only the winner at neighbouring speeds.
        for (const Candidate& c : candidates) {
            if (verified.size() >= kVerifiedPositions || c.score < kMinVerifiedVotes) break;
            bool apart = true;
            for (const Candidate& d : verified)
                if (std::abs(c.endMs - d.endMs) <= options.distinctPositionMs) apart = false;
            if (apart) verified.push_back(c);
        }
        if (verified.empty()) {
            AudioMatch no = refusal();
            if (no.reason.empty()) no.reason = "too few landmarks agree";
            finish(std::move(no));
            return;
        }
        verification = std::make_unique<Verification>(verified, fingerprint, heard, heardFrames);
        phase = Phase::Verify;
    }

    void verify() {
        if (verification->step()) phase = Phase::Decide;
    }

    // A refusal keeps the votes' scores for the record.
    AudioMatch refusal() const {
        AudioMatch no = byVotes;
        no.recognised = false;
        no.endPositionMs = 0;
        return no;
    }

    void decide() {
        const Candidate best = *std::max_element(
            verified.begin(), verified.end(),
            [](const Candidate& a, const Candidate& b) { return a.excess() < b.excess(); });
        double rival = 0;
        for (const Candidate& c : verified)
            if (std::abs(c.endMs - best.endMs) > options.distinctPositionMs)
                rival = std::max(rival, c.excess());
        const int needSeconds =
            std::max(std::min(2, best.seconds),
                     static_cast<int>(std::floor(options.minCoverage * best.seconds)));
        AudioMatch no = refusal();
        if (best.z() < kMinVerifiedZ)
            no.reason = "too few of the episode's peaks are heard";
        else if (best.excess() <= kMinVerifiedRatio * rival)
            no.reason = "ambiguous: another position matches nearly as well";
        else if (best.hitSeconds < needSeconds)
            no.reason = "the agreeing peaks do not span the capture";
        else if (best.endMs < 0 || best.endMs > fingerprint.durationMs() + 1000)
            no.reason = "position outside the episode";
        else
            no.reason.clear();
        if (!no.reason.empty()) {
            finish(std::move(no));
            return;
        }
        AudioMatch found;
        found.recognised = true;
        found.endPositionMs = best.endMs;
        found.score = best.score;
        found.runnerUpScore = byVotes.runnerUpScore;
        found.speed = best.speed;
        finish(std::move(found));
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
        case State::Phase::Select:
            s.select();
            break;
        case State::Phase::Verify:
            s.verify();
            break;
        case State::Phase::Decide:
            s.decide();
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
