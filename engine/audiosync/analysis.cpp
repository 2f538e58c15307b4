// Whitened log spectrogram, peak picking and peak pairing for fingerprints and captures.
// Works in chunks of frames so a 90-minute episode never holds its whole spectrogram.
#include "analysis.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace engine::audiosync {
namespace {

constexpr int kBins = kMaxBin - kMinBin + 1;
constexpr int kWhitenFrames = 64;   // per-bin average over +-0.5 s removes colouring and hum
constexpr int kMaxPeakFrames = 6;   // widest neighbourhood in time a peak may dominate
constexpr float kFloorDb = -85.0f;  // below this (full scale 0 dB) nothing is a peak
constexpr int kBlockFrames = kFramesPerSecond;  // density is enforced per second
constexpr int kChunkBlocks = 32;
constexpr int kMargin = kWhitenFrames + kMaxPeakFrames + 2;
constexpr int kMinPairFrames = 2;
constexpr int kMaxPairFrames = 63;
constexpr int kMaxPairBins = 31;
constexpr int kRowsPerStep = kFramesPerSecond / 2;  // half a second of spectrum per step
constexpr int kBinsPerStep = 48;                    // a quarter of the band per step
constexpr int kBlocksPerStep = 2;                   // two seconds of candidates per step

const std::vector<float>& hann() {
    static const std::vector<float> w = [] {
        std::vector<float> v(kFftSize);
        for (int i = 0; i < kFftSize; ++i)
            v[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / kFftSize);
        return v;
    }();
    return w;
}

// Maximum of in[i*stride] over i-radius..i+radius (clamped), written to out[i*stride]. The
// window's candidates are kept in order in queue (at least n long): each index enters once.
void slidingMax(const float* in, float* out, int n, int radius, int stride, int* queue) {
    int head = 0, tail = 0;  // queue[head, tail): indices whose values decrease
    int next = 0;            // next index to enter the window
    for (int i = 0; i < n; ++i) {
        int hi = std::min(n - 1, i + radius);
        while (next <= hi) {
            while (tail > head && in[queue[tail - 1] * stride] <= in[next * stride]) --tail;
            queue[tail++] = next++;
        }
        while (queue[head] < i - radius) ++head;
        out[i * stride] = in[queue[head] * stride];
    }
}

}  // namespace

// The index keeps fewer peaks than a capture offers, so that a capture's surviving peaks
// still find their partners despite noise.
AnalysisDensity indexDensity() {
    return {35, 8};
}
AnalysisDensity queryDensity() {
    return {70, 20};
}

// Noise and the phone's codec raise peaks next to the episode's, which then no longer dominate
// the index's neighbourhood: a second, finer picking finds many of them again.
std::vector<PeakPicking> queryPickings() {
    return {{queryDensity().peaksPerSecond}, {140, 3, 3, 3.0f}};
}

std::vector<Peak> findQueryPeaks(const std::vector<float>& samples) {
    PeakFinder finder(samples, queryPickings());
    while (!finder.step()) {
    }
    return finder.take();
}

std::uint32_t frameCountFor(std::size_t sampleCount) {
    return static_cast<std::uint32_t>((sampleCount + kHopSamples - 1) / kHopSamples);
}

std::vector<Peak> findPeaks(const std::vector<float>& samples, int peaksPerSecond) {
    return findPeaks(samples, PeakPicking{peaksPerSecond});
}

std::vector<Peak> findPeaks(const std::vector<float>& samples, const PeakPicking& picking) {
    PeakFinder finder(samples, {picking});
    while (!finder.step()) {
    }
    return finder.take();
}

PeakFinder::PeakFinder(const std::vector<float>& samples, std::vector<PeakPicking> pickings)
    : samples_(samples),
      pickings_(std::move(pickings)),
      frames_(static_cast<int>(frameCountFor(samples.size()))),
      found_(pickings_.size()) {
    if (frames_ == 0 || pickings_.empty()) {
        phase_ = Phase::Done;
        return;
    }
    fft_ = makeRealFft(kFftSize);
    beginChunk(0);
}

PeakFinder::~PeakFinder() = default;

void PeakFinder::beginChunk(int core) {
    core_ = core;
    coreEnd_ = std::min(frames_, core + kBlockFrames * kChunkBlocks);
    lo_ = std::max(0, core - kMargin);
    hi_ = std::min(frames_, coreEnd_ + kMargin);
    row_ = 0;
    picking_ = 0;
    logPow_.assign(static_cast<std::size_t>(hi_ - lo_) * kBins, 0.0f);
    phase_ = Phase::Rows;
}

bool PeakFinder::step() {
    switch (phase_) {
        case Phase::Rows:
            rows(std::min(hi_ - lo_, row_ + kRowsPerStep));
            if (row_ == hi_ - lo_) {
                part_ = 0;
                phase_ = Phase::Whiten;
            }
            break;
        case Phase::Whiten:
            whiten(std::min(kBins, part_ + kBinsPerStep));
            if (part_ == kBins) beginPicking();
            break;
        case Phase::Across: {
            const int end = std::min(hi_ - lo_, part_ + 2 * kRowsPerStep);
            maxAcrossBins(end);
            if (part_ == hi_ - lo_) {
                part_ = 0;
                phase_ = Phase::Along;
            }
            break;
        }
        case Phase::Along:
            maxAlongFrames(std::min(kBins, part_ + kBinsPerStep));
            if (part_ == kBins) {
                part_ = core_;
                phase_ = Phase::Candidates;
            }
            break;
        case Phase::Candidates:
            candidates(std::min(coreEnd_, part_ + kBlocksPerStep * kBlockFrames));
            if (part_ < coreEnd_) break;
            if (++picking_ < pickings_.size())
                beginPicking();
            else if (coreEnd_ < frames_)
                beginChunk(coreEnd_);
            else
                phase_ = Phase::Done;
            break;
        case Phase::Done:
            break;
    }
    return phase_ == Phase::Done;
}

// The log power spectrum of the chunk's frames row_ .. end - 1.
void PeakFinder::rows(int end) {
    const auto& window = hann();
    const float scale = 1.0f / (kFftSize * 0.25f);  // full-scale sine ~ 0 dB
    for (int t = row_; t < end; ++t) {
        const long start = static_cast<long>(lo_ + t) * kHopSamples;
        float* in = fft_->in();
        for (int i = 0; i < kFftSize; ++i) {
            const long s = start + i;
            in[i] = s < static_cast<long>(samples_.size()) ? samples_[s] * window[i] : 0.0f;
        }
        const float* out = fft_->run();
        float* row = &logPow_[static_cast<std::size_t>(t) * kBins];
        for (int b = 0; b < kBins; ++b) {
            const float re = out[2 * (b + kMinBin)] * scale,
                        im = out[2 * (b + kMinBin) + 1] * scale;
            row[b] = 10.0f * std::log10(re * re + im * im + 1e-12f);
        }
    }
    row_ = end;
}

// Whitening: subtract each bin's average over +-kWhitenFrames, for bins part_ .. end - 1.
void PeakFinder::whiten(int end) {
    const int n = hi_ - lo_;
    white_.resize(logPow_.size());
    prefix_.assign(static_cast<std::size_t>(n + 1), 0.0f);
    for (int b = part_; b < end; ++b) {
        for (int t = 0; t < n; ++t) prefix_[t + 1] = prefix_[t] + logPow_[t * kBins + b];
        for (int t = 0; t < n; ++t) {
            const int a = std::max(0, t - kWhitenFrames), z = std::min(n, t + kWhitenFrames + 1);
            const float mean = (prefix_[z] - prefix_[a]) / static_cast<float>(z - a);
            white_[t * kBins + b] = logPow_[t * kBins + b] - mean;
        }
    }
    part_ = end;
}

void PeakFinder::beginPicking() {
    tmp_.resize(white_.size());
    localMax_.resize(white_.size());
    queue_.resize(static_cast<std::size_t>(std::max(hi_ - lo_, kBins)));
    part_ = 0;
    phase_ = Phase::Across;
}

// The neighbourhood's maximum across bins, for the chunk's rows part_ .. end - 1.
void PeakFinder::maxAcrossBins(int end) {
    const int peakBins = std::max(1, pickings_[picking_].binRadius);
    for (int t = part_; t < end; ++t)
        slidingMax(&white_[t * kBins], &tmp_[t * kBins], kBins, peakBins, 1, queue_.data());
    part_ = end;
}

// Then along the frames, for bins part_ .. end - 1.
void PeakFinder::maxAlongFrames(int end) {
    const int n = hi_ - lo_;
    const int peakFrames = std::clamp(pickings_[picking_].frameRadius, 1, kMaxPeakFrames);
    for (int b = part_; b < end; ++b)
        slidingMax(&tmp_[b], &localMax_[b], n, peakFrames, kBins, queue_.data());
    part_ = end;
}

// The picking's candidates in the core's frames part_ .. end - 1 (whole blocks), strongest
// peaksPerSecond kept per second.
void PeakFinder::candidates(int end) {
    const PeakPicking& picking = pickings_[picking_];
    std::vector<Peak>& peaks = found_[picking_];
    std::vector<Peak> candidates;
    for (int block = part_; block < end; block += kBlockFrames) {
        candidates.clear();
        const int blockEnd = std::min(coreEnd_, block + kBlockFrames);
        for (int f = block; f < blockEnd; ++f) {
            const int t = f - lo_;
            for (int b = 0; b < kBins; ++b) {
                const std::size_t i = static_cast<std::size_t>(t) * kBins + b;
                const float v = white_[i];
                if (v < picking.minStrengthDb || v < localMax_[i] || logPow_[i] < kFloorDb)
                    continue;
                candidates.push_back(
                    {static_cast<std::uint32_t>(f), static_cast<std::uint16_t>(b + kMinBin), v});
            }
        }
        const int keep = static_cast<int>(
            std::lround(picking.peaksPerSecond * (blockEnd - block) / double(kBlockFrames)));
        if (static_cast<int>(candidates.size()) > keep) {
            std::nth_element(candidates.begin(), candidates.begin() + keep, candidates.end(),
                             [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
            candidates.resize(keep);
        }
        std::sort(candidates.begin(), candidates.end(), [](const Peak& a, const Peak& b) {
            return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
        });
        peaks.insert(peaks.end(), candidates.begin(), candidates.end());
    }
    part_ = end;
}

std::vector<Peak> PeakFinder::take() {
    if (found_.size() == 1) return std::move(found_[0]);
    std::vector<Peak> peaks;
    for (const std::vector<Peak>& more : found_)
        peaks.insert(peaks.end(), more.begin(), more.end());
    std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
    });
    peaks.erase(std::unique(peaks.begin(), peaks.end(),
                            [](const Peak& a, const Peak& b) {
                                return a.frame == b.frame && a.bin == b.bin;
                            }),
                peaks.end());
    return peaks;
}

std::vector<AudioLandmark> pairPeaks(const std::vector<Peak>& peaks, int fanOut) {
    std::vector<AudioLandmark> out;
    out.reserve(peaks.size() * fanOut);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        int made = 0;
        for (std::size_t j = i + 1; j < peaks.size() && made < fanOut; ++j) {
            const int dt = static_cast<int>(peaks[j].frame) - static_cast<int>(peaks[i].frame);
            if (dt > kMaxPairFrames) break;
            if (dt < kMinPairFrames) continue;
            const int df = static_cast<int>(peaks[j].bin) - static_cast<int>(peaks[i].bin);
            if (df < -kMaxPairBins || df > kMaxPairBins) continue;
            const std::uint32_t hash = (static_cast<std::uint32_t>(peaks[i].bin - kMinBin) << 12) |
                                       (static_cast<std::uint32_t>(df + 32) << 6) |
                                       static_cast<std::uint32_t>(dt);
            out.push_back({hash, peaks[i].frame});
            ++made;
        }
    }
    return out;
}

std::vector<AudioLandmark> landmarksOf(const std::vector<float>& samples, AnalysisDensity density) {
    return pairPeaks(findPeaks(samples, density.peaksPerSecond), density.fanOut);
}

}  // namespace engine::audiosync
