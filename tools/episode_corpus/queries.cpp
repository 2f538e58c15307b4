// Making the capture queries and their truth table (queries.tsv).
#include "queries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

#include "engine/audio_sync.h"

namespace corpus {
namespace {

// Cuts excerpts from the episode or the foreign programme, degrades them like a capture and
// records where each one ends. writeQueries first lists a Spec for each query, then takes them in
// order: it picks a start, slices the source, passes it through degrade and, for some, through a
// GSM file, and writes the capture with its row. Only queries of kind "episode" have a position to
// find; the others expect -1. One Phrases object serves all the draws, so a Spec inserted early
// changes the queries after it.
struct Spec {
    std::string kind;  // episode, foreign, recurring
    double lengthS = 5;
    std::optional<double> snrDb;  // none: clean
    bool reverb = false;
    bool gsm = false;
    double speed = 1.0;
};

// Share of the span's 10 ms cells marked Unique. A start of 2 s and a length of 3 s cover cells
// 200 to 499; if 180 of these 300 are Unique the result is 0.6. A span beyond the end is cut
// there, and an empty one gives 0.
double uniqueShare(const Episode& e, double startS, double lengthS) {
    const std::size_t a = static_cast<std::size_t>(startS * 100);
    const std::size_t b =
        std::min(e.cells.size(), static_cast<std::size_t>((startS + lengthS) * 100));
    if (b <= a) return 0;
    const auto n = std::count(e.cells.begin() + static_cast<long>(a),
                              e.cells.begin() + static_cast<long>(b), Cell::Unique);
    return static_cast<double>(n) / static_cast<double>(b - a);
}

Samples slice(const Samples& s, double startS, double lengthS) {
    // Both ends are held within the samples, so a slice near the end comes back shorter, or empty,
    // and degrade pads it.
    const std::size_t a = std::min(s.size(), samplesOf(startS));
    const std::size_t b = std::min(s.size(), a + samplesOf(lengthS));
    return Samples(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b));
}

// The room, the loudspeaker, the microphone and the phone's codec.
Samples degrade(const std::string& scratch, Samples x, const Spec& spec, const Samples& babble,
                Phrases& rnd) {
    const std::size_t length = samplesOf(spec.lengthS);
    // Treating the excerpt as recorded at speed times the rate makes it play faster and higher, or
    // slower and lower. At 1.02, 5.1 s of episode become a 5 s capture; the resize then removes
    // any rounding difference.
    if (spec.speed != 1.0)
        x = engine::resampleAudio(x, static_cast<int>(std::lround(kRateHz * spec.speed)), kRateHz);
    x.resize(length, 0.0f);
    if (spec.reverb) {
        char hp[16], lp[16], rv[16], room[16];
        std::snprintf(hp, sizeof hp, "%d", rnd.uniform(120, 300));
        std::snprintf(lp, sizeof lp, "%d", rnd.uniform(3200, 6000));
        std::snprintf(rv, sizeof rv, "%d", rnd.uniform(30, 80));
        std::snprintf(room, sizeof room, "%d", rnd.uniform(40, 100));
        x = soxEffects(scratch, x, {"highpass", hp, "lowpass", lp, "reverb", rv, "50", room});
        x.resize(length, 0.0f);
    }
    // Added after the reverberation, so the noise is measured against the sound as the room has
    // already changed it.
    if (spec.snrDb) {
        const double at =
            rnd.uniformReal(0, std::max(0.0, babble.size() / double(kRateHz) - spec.lengthS));
        Samples noise = slice(babble, at, spec.lengthS);
        noise.resize(length, 0.0f);
        const double s = rms(x), n = rms(noise);
        if (s > 0 && n > 0) {
            // Scales the noise to the wanted ratio in dB. With x at 0.2, noise at 0.1 and 10 dB,
            // the gain is 2 / 3.16 = 0.63, which brings the noise to 0.063, 10 dB below 0.2.
            // Silence on either side is skipped, as no ratio exists.
            const double gain = s / n / std::pow(10.0, *spec.snrDb / 20.0);
            mixInto(x, noise, 0, static_cast<float>(gain));
        }
    }
    normalise(x, static_cast<float>(rnd.uniformReal(0.2, 0.95)));
    return x;
}

}  // namespace

int writeQueries(const std::string& out, const std::string& scratch, const Episode& episode,
                 const Samples& babble, const Samples& foreign, const QueryPlan& plan) {
    Phrases rnd(plan.seed);
    std::ofstream tsv(out + "/queries.tsv");
    tsv << "file\tkind\tlength_s\tsnr_db\tspeed\tgsm\treverb\texpected_end_ms\tunique_share\n";
    const double episodeS = episode.audio.size() / double(kRateHz);
    // With 40 per cell the list holds 600 episode queries, 60 foreign and 40 recurring ones, then
    // 120 more foreign ones: 820 in all.
    std::vector<Spec> specs;
    const double lengths[] = {3, 5, 8};
    const std::optional<double> conditions[] = {std::nullopt, 10.0, 5.0, 0.0, -5.0};
    for (double len : lengths) {
        for (const auto& snr : conditions) {
            for (int i = 0; i < plan.perCell; ++i) {
                Spec s{"episode", len, snr, snr.has_value(), snr.has_value() && i % 2 == 1, 1.0};
                // One query in five changes speed, alternately faster and slower: i = 4 and 14 run
                // at 1.02, i = 9 and 19 at 0.98.
                if (i % 5 == 4) s.speed = (i % 10 == 4) ? 1.02 : 0.98;
                specs.push_back(s);
            }
        }
        for (int i = 0; i < std::max(1, plan.perCell / 2); ++i)
            specs.push_back({"foreign", len, 10.0, true, i % 2 == 1, 1.0});
        // An 8 s excerpt needs an occurrence of at least 8.2 s, longer than the 6 s jingle and the
        // 8 s countdown.
        if (len <= 5)
            for (int i = 0; i < std::max(2, plan.perCell / 2); ++i)
                specs.push_back({"recurring", len,
                                 i % 2 ? std::optional<double>(10.0) : std::nullopt, i % 2 == 1,
                                 false, 1.0});
    }
    // More audio from elsewhere, clean and noisy, so that "no false position" rests on more
    // than a few queries (appended last: the episode queries above stay the same).
    for (double len : lengths)
        for (int i = 0; i < plan.perCell; ++i)
            specs.push_back({"foreign", len, i % 2 ? std::optional<double>(0.0) : std::nullopt,
                             i % 2 == 1, i % 4 == 1, 1.0});
    int written = 0;
    for (const Spec& spec : specs) {
        const double spanS = spec.lengthS * spec.speed;
        double startS = 0, share = 0;
        Samples source;
        if (spec.kind == "episode") {
            // Looks for a start where at least 60% of the span is Unique, since jingles,
            // countdowns and pauses do not tell one place from another. After 200 tries the last
            // start is kept, and its share goes into the table.
            for (int tries = 0; tries < 200; ++tries) {
                startS = rnd.uniformReal(0, episodeS - spanS);
                share = uniqueShare(episode, startS, spanS);
                if (share >= 0.6) break;
            }
            source = slice(episode.audio, startS, spanS);
        } else if (spec.kind == "recurring") {
            std::vector<Span> fits;
            for (const Span& r : episode.recurring)
                if (r.endS - r.startS >= spanS + 0.2) fits.push_back(r);
            if (fits.empty()) continue;
            const Span& r = rnd.pick(fits);
            // Stays 0.1 s inside the occurrence at both ends: for 5 s out of a countdown from 100
            // to 108 s, the start lies between 100.1 and 102.9 s.
            startS = rnd.uniformReal(r.startS + 0.1, r.endS - spanS - 0.1);
            source = slice(episode.audio, startS, spanS);
        } else {
            startS = rnd.uniformReal(0, foreign.size() / double(kRateHz) - spanS);
            source = slice(foreign, startS, spanS);
        }
        Samples q = degrade(scratch, source, spec, babble, rnd);
        char name[32];
        std::snprintf(name, sizeof name, "q%04d.wav", written);
        const std::string path = out + "/queries/" + name;
        bool ok = false;
        if (spec.gsm) {
            // Encoding to GSM and back leaves the codec's losses in the sound; the resulting WAV
            // file stays at 8000 Hz, unlike the other captures.
            const std::string wav = scratch + "/gsm_in.wav", gsm = scratch + "/round_trip.gsm";
            ok = writeWav(wav, q) && run({"sox", wav, "-r", "8000", "-c", "1", gsm}) &&
                 run({"sox", gsm, "-e", "signed-integer", "-b", "16", path});
        } else {
            ok = writeWav(path, q);
        }
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 0;
        }
        // The end is counted in episode time, hence spanS and not lengthS: a 5 s capture at speed
        // 1.02 that starts at 100 s ends at 105100 ms.
        const double expected = spec.kind == "episode" ? (startS + spanS) * 1000.0 : -1.0;
        char line[256];
        std::snprintf(line, sizeof line, "queries/%s\t%s\t%.0f\t%s\t%.2f\t%d\t%d\t%.1f\t%.2f\n",
                      name, spec.kind.c_str(), spec.lengthS,
                      spec.snrDb ? std::to_string(static_cast<int>(*spec.snrDb)).c_str() : "clean",
                      spec.speed, spec.gsm ? 1 : 0, spec.reverb ? 1 : 0, expected, share);
        tsv << line;
        if (++written % 100 == 0)
            std::fprintf(stderr, "  %d of %zu queries\n", written, specs.size());
    }
    return written;
}

}  // namespace corpus
