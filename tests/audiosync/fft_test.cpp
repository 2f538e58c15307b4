// The browser's FFT (kissfft) gives the bins of the desktop's (FFTW) on the same frames, so a
// capture analysed in the page finds the peaks the fingerprints were made with.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../../engine/audiosync/fft.h"

namespace engine::audiosync {
namespace {

TEST(RealFft, KissfftGivesTheBinsOfFftwOnSinesAndNoise) {
    constexpr int kSize = 512;
    auto fftw = makeFftwRealFft(kSize);
    auto kiss = makeKissRealFft(kSize);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int frame = 0; frame < 3; ++frame) {
        float peak = 0;
        for (int i = 0; i < kSize; ++i) {
            float v = frame == 0   ? std::sin(2 * 3.14159265f * 37.0f * i / kSize)
                      : frame == 1 ? 0.5f + 0.25f * std::cos(2 * 3.14159265f * 200.5f * i / kSize)
                                   : noise(rng);
            fftw->in()[i] = v;
            kiss->in()[i] = v;
        }
        const float* a = fftw->run();
        const float* b = kiss->run();
        for (int k = 0; k < (kSize / 2 + 1) * 2; ++k) peak = std::max(peak, std::abs(a[k]));
        for (int k = 0; k < (kSize / 2 + 1) * 2; ++k)
            EXPECT_NEAR(a[k], b[k], 1e-4f * peak) << "frame " << frame << " value " << k;
    }
}

}  // namespace
}  // namespace engine::audiosync
