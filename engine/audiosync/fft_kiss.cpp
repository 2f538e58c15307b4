// The spectrogram's FFT through kissfft's C++ header: a complex transform of half the size
// with the real-input post-processing, unpacked into size / 2 + 1 bins like FFTW's.
#include <kissfft/kissfft.hh>

#include <complex>
#include <vector>

#include "fft.h"

namespace engine::audiosync {
namespace {

class KissRealFft final : public RealFft {
  public:
    explicit KissRealFft(int size)
        : half_(static_cast<std::size_t>(size / 2)),
          fft_(half_, false),
          in_(static_cast<std::size_t>(size)),
          packed_(half_),
          out_((half_ + 1) * 2) {}
    float* in() override { return in_.data(); }
    const float* run() override {
        fft_.transform_real(in_.data(), packed_.data());
        // Bin 0 carries the DC part in its real half and the Nyquist bin in its imaginary one.
        out_[0] = packed_[0].real();
        out_[1] = 0;
        for (std::size_t k = 1; k < half_; ++k) {
            out_[2 * k] = packed_[k].real();
            out_[2 * k + 1] = packed_[k].imag();
        }
        out_[2 * half_] = packed_[0].imag();
        out_[2 * half_ + 1] = 0;
        return out_.data();
    }

  private:
    std::size_t half_;
    kissfft<float> fft_;
    std::vector<float> in_;
    std::vector<std::complex<float>> packed_;
    std::vector<float> out_;
};

}  // namespace

std::unique_ptr<RealFft> makeKissRealFft(int size) {
    return std::make_unique<KissRealFft>(size);
}

}  // namespace engine::audiosync
