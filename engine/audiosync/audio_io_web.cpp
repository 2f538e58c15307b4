// The browser has no sound files to read and captures the microphone at the analysis rate
// itself: reading a file is refused with its reason, and only a rate left unchanged is
// "resampled" (anything else gives no samples, which the matcher reports as "no audio").
#include "analysis.h"

namespace engine {

std::string readAudioFileMono(const std::string& path, std::vector<float>&, int&) {
    return "audio file " + path + " cannot be read in the browser";
}

std::vector<float> resampleAudio(const std::vector<float>& samples, int inRateHz, int outRateHz) {
    if (inRateHz == outRateHz) return samples;
    return {};
}

namespace audiosync {

std::vector<float> resampleByRatio(const std::vector<float>& samples, double ratio, bool) {
    if (ratio == 1.0) return samples;
    return {};
}

}  // namespace audiosync
}  // namespace engine
