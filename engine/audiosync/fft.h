// The real-input FFT the spectrogram is computed with, behind one small interface: FFTW on
// the desktop and the server's tools, kissfft (header-only, so it compiles to WebAssembly) in
// the browser. Both give the same bins: tests compare them on the same frames.
#pragma once
#include <memory>

namespace engine::audiosync {

/// One reusable transform of `size` real samples into size / 2 + 1 complex bins.
class RealFft {
  public:
    virtual ~RealFft() = default;
    /// The `size` input samples, to fill before run().
    virtual float* in() = 0;
    /// Transforms the input; bin k's real and imaginary parts are at [2k] and [2k + 1].
    virtual const float* run() = 0;
};

/// FFTW's transform (native builds only).
std::unique_ptr<RealFft> makeFftwRealFft(int size);
/// kissfft's transform (every build).
std::unique_ptr<RealFft> makeKissRealFft(int size);
/// The transform of this build.
inline std::unique_ptr<RealFft> makeRealFft(int size) {
#if defined(QZ_AUDIOSYNC_KISSFFT)
    return makeKissRealFft(size);
#else
    return makeFftwRealFft(size);
#endif
}

}  // namespace engine::audiosync
