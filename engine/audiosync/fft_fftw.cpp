// The spectrogram's FFT through FFTW (single precision, planned once per transform).
#include <fftw3.h>

#include <mutex>

#include "fft.h"

namespace engine::audiosync {
namespace {

// Runs a single-precision real transform on buffers it owns, planned in the constructor and reused
// by each run. Planning and plan destruction share one process-wide lock; execution takes none.
std::mutex& planMutex() {
    static std::mutex m;  // FFTW's planner is not thread-safe
    return m;
}

class FftwRealFft final : public RealFft {
  public:
    explicit FftwRealFft(int size) {
        in_ = fftwf_alloc_real(static_cast<std::size_t>(size));
        out_ = fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1));
        std::lock_guard lock(planMutex());
        // FFTW_ESTIMATE picks a plan without timing trial transforms, so construction stays quick.
        plan_ = fftwf_plan_dft_r2c_1d(size, in_, out_, FFTW_ESTIMATE);
    }
    ~FftwRealFft() override {
        {
            std::lock_guard lock(planMutex());
            fftwf_destroy_plan(plan_);
        }
        fftwf_free(in_);
        fftwf_free(out_);
    }
    // A copy would free the same plan and buffers twice.
    FftwRealFft(const FftwRealFft&) = delete;
    FftwRealFft& operator=(const FftwRealFft&) = delete;
    float* in() override { return in_; }
    const float* run() override {
        fftwf_execute(plan_);
        // fftwf_complex is two adjacent floats, real then imaginary. The next run overwrites the
        // result.
        return reinterpret_cast<const float*>(out_);
    }

  private:
    float* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
};

}  // namespace

std::unique_ptr<RealFft> makeFftwRealFft(int size) {
    return std::make_unique<FftwRealFft>(size);
}

}  // namespace engine::audiosync
