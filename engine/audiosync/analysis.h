// Spectral peaks and landmark pairs: the analysis shared by the episode index and the
// queries. Internal to the audiosync library; not a public engine interface.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio_sync.h"

namespace engine::audiosync {

inline constexpr int kFftSize = 512;    // 64 ms at 8 kHz
inline constexpr int kHopSamples = 64;  // 8 ms at 8 kHz
inline constexpr int kFramesPerSecond = kAudioSyncSampleRateHz / kHopSamples;
inline constexpr int kMinBin = 19;    // 297 Hz: loudspeakers and phones lose the bass
inline constexpr int kMaxBin = 211;   // 3297 Hz: the telephone band ends here
inline constexpr int kHashBits = 20;  // 8 bits first bin, 6 bits bin difference, 6 bits frames

/// A local maximum of the whitened log spectrogram.
struct Peak {
    std::uint32_t frame;
    std::uint16_t bin;
    float strength;  // dB above the bin's local average
};

/// How densely peaks are picked and paired: the index is sparser than the queries.
struct AnalysisDensity {
    int peaksPerSecond;
    int fanOut;
};

/// The density used for the episode index.
AnalysisDensity indexDensity();
/// The density used for captures.
AnalysisDensity queryDensity();

/// Number of analysis frames for sampleCount samples at 8 kHz.
std::uint32_t frameCountFor(std::size_t sampleCount);

/// How peaks are picked: how many per second, the neighbourhood a peak must dominate and how
/// far it must stand above its bin's average.
struct PeakPicking {
    int peaksPerSecond;
    int frameRadius = 6;  // a peak dominates +-frameRadius frames ...
    int binRadius = 6;    // ... and +-binRadius bins
    float minStrengthDb = 3.0f;
};

/// Picks spectral peaks of samples at 8 kHz, sorted by frame then bin.
std::vector<Peak> findPeaks(const std::vector<float>& samples, const PeakPicking& picking);
/// Picks spectral peaks with the index's neighbourhood and threshold.
std::vector<Peak> findPeaks(const std::vector<float>& samples, int peaksPerSecond);

class RealFft;

/// Picks the spectral peaks of samples at 8 kHz for one or more pickings, a bounded step at a
/// time, so that a capture can be analysed between the frames of a loop that has no thread to
/// spare: half a second of spectrum per step, the whitening, then for each picking its
/// neighbourhood maxima and its candidates a part at a time. The pickings share one
/// spectrogram. Run whole, it is findPeaks / findQueryPeaks.
class PeakFinder {
  public:
    /// Analyses samples (which must outlive the finder) for every picking.
    PeakFinder(const std::vector<float>& samples, std::vector<PeakPicking> pickings);
    ~PeakFinder();
    PeakFinder(const PeakFinder&) = delete;
    PeakFinder& operator=(const PeakFinder&) = delete;
    /// Does one step of the work; true once every peak is found (then harmless).
    bool step();
    /// Once step returned true: every picking's peaks pooled, sorted by frame then bin, without
    /// a peak twice.
    std::vector<Peak> take();

  private:
    enum class Phase { Rows, Whiten, Across, Along, Candidates, Done };
    void beginChunk(int core);
    void rows(int end);
    void whiten(int end);
    void beginPicking();
    void maxAcrossBins(int end);
    void maxAlongFrames(int end);
    void candidates(int end);

    const std::vector<float>& samples_;
    std::vector<PeakPicking> pickings_;
    int frames_ = 0;
    std::vector<std::vector<Peak>> found_;  // per picking
    std::unique_ptr<RealFft> fft_;
    Phase phase_ = Phase::Done;
    int core_ = 0, coreEnd_ = 0, lo_ = 0, hi_ = 0;  // the chunk: its core and its margins
    int row_ = 0;                                   // next spectrum row of the chunk
    std::size_t picking_ = 0;                       // the chunk's picking under way
    int part_ = 0;  // where the picking's phase stands (row, bin or frame)
    std::vector<float> logPow_, white_, tmp_, localMax_, prefix_;
    std::vector<int> queue_;  // the sliding maximum's window
};

/// The pickings whose peaks, pooled, make a capture's peaks.
std::vector<PeakPicking> queryPickings();
/// A capture's peaks: the union of every query picking's, sorted by frame then bin.
std::vector<Peak> findQueryPeaks(const std::vector<float>& samples);

/// Pairs each peak with up to fanOut later peaks nearby and hashes each pair.
std::vector<AudioLandmark> pairPeaks(const std::vector<Peak>& peaks, int fanOut);

/// Resamples mono samples so that their length is multiplied by ratio (best or fastest quality).
std::vector<float> resampleByRatio(const std::vector<float>& samples, double ratio, bool best);

/// Landmarks of samples at 8 kHz at the given density.
std::vector<AudioLandmark> landmarksOf(const std::vector<float>& samples, AnalysisDensity density);

}  // namespace engine::audiosync
