// Reading sound files as mono samples (libsndfile) and changing their rate (libsamplerate).
#include <samplerate.h>
#include <sndfile.h>

#include <cmath>

#include "analysis.h"

namespace engine {

// Decodes a sound file to mono floats and converts mono audio between sample rates. The reader
// returns an error text, empty on success, and sets the caller's samples and rate only at the end,
// so a refused file leaves both untouched. Rate changes go through resampleByRatio, which sizes
// its buffer from the ratio and returns nothing when the conversion fails.
std::string readAudioFileMono(const std::string& path, std::vector<float>& samples,
                              int& sampleRateHz) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return "cannot read audio file " + path + ": " + sf_strerror(nullptr);
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        return "audio file " + path + " has no channels";
    }
    std::vector<float> block(static_cast<std::size_t>(4096) * info.channels);
    std::vector<float> out;
    out.reserve(info.frames > 0 ? static_cast<std::size_t>(info.frames) : 0);
    for (;;) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0;
            // Channels are interleaved, so frame f starts at f * channels. Averaging keeps the
            // level: 0.5 and 0.1 become 0.3.
            for (int c = 0; c < info.channels; ++c) sum += block[f * info.channels + c];
            out.push_back(sum / static_cast<float>(info.channels));
        }
    }
    sf_close(file);
    samples = std::move(out);
    sampleRateHz = info.samplerate;
    return "";
}

std::vector<float> resampleAudio(const std::vector<float>& samples, int inRateHz, int outRateHz) {
    if (inRateHz == outRateHz || samples.empty() || inRateHz <= 0 || outRateHz <= 0) return samples;
    return audiosync::resampleByRatio(samples, static_cast<double>(outRateHz) / inRateHz, true);
}

namespace audiosync {

std::vector<float> resampleByRatio(const std::vector<float>& samples, double ratio, bool best) {
    // Written as a negation so that a NaN ratio is refused too.
    if (samples.empty() || !(ratio > 0)) return {};
    // Room for the rounded-up length plus a margin: 1001 samples at ratio 0.5 get 501 + 16 = 517
    // places. The resize below cuts it to what was produced.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(samples.size() * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = samples.data();
    data.input_frames = static_cast<long>(samples.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (src_simple(&data, best ? SRC_SINC_MEDIUM_QUALITY : SRC_SINC_FASTEST, 1) != 0) return {};
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

}  // namespace audiosync
}  // namespace engine
