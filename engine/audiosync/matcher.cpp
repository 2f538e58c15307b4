// Finding a capture in the episode: landmark lookups vote for time offsets, tried at a few
// playback speeds; the best offsets are then verified peak by peak, and only a clear,
// well-spread winner is a position.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "analysis.h"
#include "fingerprint_access.h"

namespace engine {
namespace {

constexpr int kClusterFrames = 5;              // votes within 40 ms count for one offset
constexpr int kWindowsPerSpeed = 3;            // offsets kept per speed for verification
constexpr std::size_t kVerifiedPositions = 4;  // distinct positions verified peak by peak
constexpr int kMinVerifiedVotes = 8;           // fewer landmarks than this: not even verified
constexpr double kMinVerifiedZ = 9;            // heard peaks above chance, in standard deviations
constexpr double kMinVerifiedRatio = 1.5;      // winner's peaks above chance against a rival's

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
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return counts[a] != counts[b] ? counts[a] > counts[b] : a < b; });
    std::vector<int> chosen;
    for (int i : order) {
        if (static_cast<int>(chosen.size()) >= keep) break;
        bool apart = true;
        for (int c : chosen)
            if (std::abs(votes[c].offset - votes[i].offset) <= distinctFrames) apart = false;
        if (apart) chosen.push_back(i);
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

// Fills each candidate's verification: the episode's peaks in the span the capture covers at
// the candidate's offset (read back from the landmarks, whose two ends are peaks) and how many
// of them the capture also holds within a frame and a bin. Landmark votes need both peaks of a
// pair to survive the codec and the room; this counts every surviving peak.
void verify(std::vector<Candidate>& candidates, const AudioFingerprint& fp,
            const std::vector<audiosync::Peak>& heard, std::uint32_t heardFrames) {
    if (candidates.empty()) return;
    const auto& hashes = AudioFingerprintBuilder::hashes(fp);
    const auto& frames = AudioFingerprintBuilder::frames(fp);
    std::vector<std::int32_t> lo(candidates.size()), hi(candidates.size());
    std::int32_t allLo = INT32_MAX, allHi = INT32_MIN;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        lo[c] = static_cast<std::int32_t>(std::lround(candidates[c].offsetFrames));
        hi[c] = lo[c] + static_cast<std::int32_t>(std::lround(heardFrames * candidates[c].speed));
        allLo = std::min(allLo, lo[c]);
        allHi = std::max(allHi, hi[c]);
    }
    std::vector<std::vector<Point>> episode(candidates.size());
    constexpr std::int32_t kPairReach = 63;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto f = static_cast<std::int32_t>(frames[i]);
        if (f + kPairReach < allLo || f >= allHi) continue;
        const std::uint32_t h = hashes[i];
        const std::int32_t b1 = static_cast<std::int32_t>(h >> 12) + audiosync::kMinBin;
        const std::int32_t b2 = b1 + static_cast<std::int32_t>((h >> 6) & 63) - 32;
        const std::int32_t f2 = f + static_cast<std::int32_t>(h & 63);
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (f >= lo[c] && f < hi[c]) episode[c].push_back({f, b1});
            if (f2 >= lo[c] && f2 < hi[c]) episode[c].push_back({f2, b2});
        }
    }
    constexpr int kBinsSpan = audiosync::kMaxBin + 2;
    std::vector<std::uint8_t> grid;
    double gridSpeed = -1;
    int gridFrames = 0;
    double occupancy = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Candidate& cand = candidates[c];
        if (cand.speed != gridSpeed) {
            // The capture's peaks at this speed, each widened to +-1 frame and +-1 bin.
            gridSpeed = cand.speed;
            gridFrames = static_cast<int>(std::lround(heardFrames * cand.speed)) + 2;
            grid.assign(static_cast<std::size_t>(gridFrames) * kBinsSpan, 0);
            for (const audiosync::Peak& p : heard) {
                const long f = std::lround(p.frame * cand.speed);
                const long b = std::lround(p.bin / cand.speed);
                for (long df = -1; df <= 1; ++df)
                    for (long db = -1; db <= 1; ++db) {
                        const long ff = f + df, bb = b + db;
                        if (ff < 0 || ff >= gridFrames || bb < audiosync::kMinBin ||
                            bb > audiosync::kMaxBin)
                            continue;
                        grid[static_cast<std::size_t>(ff) * kBinsSpan + bb] = 1;
                    }
            }
            const long set = std::count(grid.begin(), grid.end(), 1);
            occupancy = static_cast<double>(set) / (static_cast<double>(gridFrames) *
                                                    (audiosync::kMaxBin - audiosync::kMinBin + 1));
        }
        std::vector<Point>& pts = episode[c];
        std::sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
            return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
        });
        pts.erase(std::unique(pts.begin(), pts.end(),
                              [](const Point& a, const Point& b) {
                                  return a.frame == b.frame && a.bin == b.bin;
                              }),
                  pts.end());
        const int seconds = std::max(
            1, (gridFrames + audiosync::kFramesPerSecond - 1) / audiosync::kFramesPerSecond);
        std::vector<char> covered(seconds, 0);
        cand.episodePeaks = static_cast<int>(pts.size());
        cand.hits = 0;
        for (const Point& p : pts) {
            const int qf = p.frame - lo[c];
            if (qf < 0 || qf >= gridFrames) continue;
            if (grid[static_cast<std::size_t>(qf) * kBinsSpan + p.bin]) {
                ++cand.hits;
                covered[std::min(seconds - 1, qf / audiosync::kFramesPerSecond)] = 1;
            }
        }
        cand.expectedHits = occupancy * cand.episodePeaks;
        {
            // What the same capture holds of the same episode peaks when shifted in time: the
            // chance level of this place, which speech and music raise above the grid's
            // occupancy (their peaks gather in a few bands).
            double sum = 0;
            int shifts = 0;
            for (int shift : {-60, -30, 30, 60}) {
                int inRange = 0, shiftedHits = 0;
                for (const Point& p : pts) {
                    const int qf = p.frame - lo[c] - shift;
                    if (qf < 0 || qf >= gridFrames) continue;
                    ++inRange;
                    shiftedHits += grid[static_cast<std::size_t>(qf) * kBinsSpan + p.bin];
                }
                if (inRange > 0) {
                    sum += static_cast<double>(shiftedHits) * cand.episodePeaks / inRange;
                    ++shifts;
                }
            }
            if (shifts > 0) cand.expectedHits = std::max(cand.expectedHits, sum / shifts);
        }
        cand.hitSeconds = static_cast<int>(std::count(covered.begin(), covered.end(), 1));
    }
}

}  // namespace

AudioMatcher::AudioMatcher(const AudioFingerprint& fingerprint, AudioMatcherOptions options)
    : fingerprint_(fingerprint), options_(options) {}

AudioMatch AudioMatcher::match(const std::vector<float>& samples, int sampleRateHz) const {
    AudioMatch result;
    if (samples.empty() || sampleRateHz <= 0) {
        result.reason = "no audio";
        return result;
    }
    const double hopMs = AudioFingerprint::hopMs();
    const int distinctFrames = static_cast<int>(options_.distinctPositionMs / hopMs);
    const double captureMs = 1000.0 * samples.size() / sampleRateHz;
    std::vector<double> speeds{1.0};
    for (double d = options_.speedStep; d <= options_.maxSpeedDeviation + 1e-9;
         d += options_.speedStep) {
        speeds.push_back(1.0 + d);
        speeds.push_back(1.0 - d);
    }
    std::vector<Candidate> candidates;
    std::vector<Vote> votes;
    std::vector<int> counts;
    // The capture is analysed once; another playback speed moves its peaks in time and
    // frequency (a capture played faster by s has its peaks at frame t / s and bin b * s of
    // the episode's), so each speed only rescales the peaks before pairing them.
    const std::vector<float> at8k =
        sampleRateHz == kAudioSyncSampleRateHz
            ? samples
            : audiosync::resampleByRatio(
                  samples, static_cast<double>(kAudioSyncSampleRateHz) / sampleRateHz, false);
    if (at8k.empty()) {
        result.reason = "no audio";
        return result;
    }
    const std::vector<audiosync::Peak> heard = audiosync::findQueryPeaks(at8k);
    const std::uint32_t heardFrames = audiosync::frameCountFor(at8k.size());
    std::vector<audiosync::Peak> scaled;
    for (double speed : speeds) {
        scaled.clear();
        for (const audiosync::Peak& p : heard) {
            const long bin = std::lround(p.bin / speed);
            if (bin < audiosync::kMinBin || bin > audiosync::kMaxBin) continue;
            scaled.push_back({static_cast<std::uint32_t>(std::lround(p.frame * speed)),
                              static_cast<std::uint16_t>(bin), p.strength});
        }
        const auto landmarks = audiosync::pairPeaks(scaled, audiosync::queryDensity().fanOut);
        votes.clear();
        for (const AudioLandmark& q : landmarks) {
            const int dt = static_cast<int>(q.hash & 63), df = static_cast<int>((q.hash >> 6) & 63);
            const std::uint32_t f1 = q.hash >> 12;
            // Reverberation moves a peak by a frame now and then: the neighbouring frame
            // differences are looked up too.
            for (int ndt = std::max(2, dt - 1); ndt <= std::min(63, dt + 1); ++ndt) {
                const std::uint32_t h = (f1 << 12) | (static_cast<std::uint32_t>(df) << 6) |
                                        static_cast<std::uint32_t>(ndt);
                const auto [first, last] = fingerprint_.framesOf(h);
                for (const std::uint32_t* f = first; f != last; ++f)
                    votes.push_back(
                        {static_cast<std::int32_t>(*f) - static_cast<std::int32_t>(q.frame),
                         q.frame});
            }
        }
        if (votes.empty()) continue;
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
            cand.coveredSeconds = static_cast<int>(std::count(covered.begin(), covered.end(), 1));
            cand.seconds = seconds;
            candidates.push_back(cand);
        }
    }
    // Every speed is tried (stopping at a clear match at the nominal speed let a jingle heard
    // elsewhere win over the true place of a capture played 2 % slower); the verification
    // below then judges the best-voted places.
    const AudioMatch byVotes = decideByVotes(candidates, options_, fingerprint_.durationMs());
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // One candidate per position (its best-voted speed), so that the best rivals are verified
    // too and not only the winner at neighbouring speeds.
    std::vector<Candidate> verified;
    for (const Candidate& c : candidates) {
        if (verified.size() >= kVerifiedPositions || c.score < kMinVerifiedVotes) break;
        bool apart = true;
        for (const Candidate& d : verified)
            if (std::abs(c.endMs - d.endMs) <= options_.distinctPositionMs) apart = false;
        if (apart) verified.push_back(c);
    }
    AudioMatch no = byVotes;
    no.recognised = false;
    no.endPositionMs = 0;
    if (verified.empty()) {
        if (no.reason.empty()) no.reason = "too few landmarks agree";
        return no;
    }
    verify(verified, fingerprint_, heard, heardFrames);
    const Candidate best = *std::max_element(
        verified.begin(), verified.end(),
        [](const Candidate& a, const Candidate& b) { return a.excess() < b.excess(); });
    double rival = 0;
    for (const Candidate& c : verified)
        if (std::abs(c.endMs - best.endMs) > options_.distinctPositionMs)
            rival = std::max(rival, c.excess());
    const int needSeconds =
        std::max(std::min(2, best.seconds),
                 static_cast<int>(std::floor(options_.minCoverage * best.seconds)));
    if (best.z() < kMinVerifiedZ)
        no.reason = "too few of the episode's peaks are heard";
    else if (best.excess() <= kMinVerifiedRatio * rival)
        no.reason = "ambiguous: another position matches nearly as well";
    else if (best.hitSeconds < needSeconds)
        no.reason = "the agreeing peaks do not span the capture";
    else if (best.endMs < 0 || best.endMs > fingerprint_.durationMs() + 1000)
        no.reason = "position outside the episode";
    else
        no.reason.clear();
    if (!no.reason.empty()) return no;
    AudioMatch found;
    found.recognised = true;
    found.endPositionMs = best.endMs;
    found.score = best.score;
    found.runnerUpScore = byVotes.runnerUpScore;
    found.speed = best.speed;
    return found;
}

}  // namespace engine
