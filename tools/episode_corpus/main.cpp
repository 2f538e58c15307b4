// quizoria-episode-corpus OUTDIR [--minutes M] [--per-cell N] [--seed S]: synthesises a quiz
// episode (episode.wav, recurring.tsv) and capture queries (queries/, queries.tsv) to measure
// the broadcast recogniser. Needs espeak-ng and sox; downloads nothing.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "episode.h"
#include "queries.h"

// Builds a corpus directory from the command line: it synthesises the episode, writes it with its
// recurring spans, then makes the babble and the foreign programme that writeQueries needs to
// derive the captures. The exit status is 2 for bad arguments and 1 when a step reports failure.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [--minutes M] [--per-cell N] [--seed S]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    double minutes = 30;
    corpus::QueryPlan plan;
    std::uint64_t seed = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--minutes")
            minutes = std::atof(argv[i + 1]);
        else if (opt == "--per-cell")
            plan.perCell = std::atoi(argv[i + 1]);
        else if (opt == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    // Written as a negated comparison so that NaN, which atof accepts, is refused too; text that
    // is no number reads as 0 and is refused as well. A per-cell count of 0 is allowed and makes
    // the episode without queries.
    if (!(minutes > 0.2) || plan.perCell < 0) {
        std::fprintf(stderr, "--minutes must exceed 0.2 and --per-cell must not be negative\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    // mkdir creates one level only, so the parent of OUTDIR must exist. Directories that are
    // already there are kept.
    const std::string scratch = out + "/scratch";
    ::mkdir(out.c_str(), 0755);
    ::mkdir(scratch.c_str(), 0755);
    ::mkdir((out + "/queries").c_str(), 0755);
    corpus::Episode episode = corpus::synthesiseEpisode(scratch, minutes, seed);
    if (episode.audio.empty()) {
        std::fprintf(stderr, "synthesis failed (are espeak-ng and sox installed?)\n");
        return 1;
    }
    if (!corpus::writeWav(out + "/episode.wav", episode.audio)) {
        std::fprintf(stderr, "cannot write %s/episode.wav\n", out.c_str());
        return 1;
    }
    {
        // The block closes the stream, so the table is on disk before the long synthesis that
        // follows.
        std::ofstream r(out + "/recurring.tsv");
        r << "start_s\tend_s\n";
        for (const corpus::Span& s : episode.recurring) r << s.startS << '\t' << s.endS << '\n';
    }
    std::fprintf(stderr, "episode: %.1f s; making the babble and the foreign material...\n",
                 episode.audio.size() / double(corpus::kRateHz));
    // Each part gets a seed of its own: with --seed 1 the episode uses 1, the babble 1001, the
    // foreign programme 2001 and the queries 3001.
    const corpus::Samples babble = corpus::synthesiseBabble(scratch, 120, seed + 1000);
    const corpus::Samples foreign = corpus::synthesiseForeign(scratch, 120, seed + 2000);
    plan.seed = seed + 3000;
    const int n =
        plan.perCell > 0 ? corpus::writeQueries(out, scratch, episode, babble, foreign, plan) : 0;
    // No queries is a failure only when some were asked for.
    if (plan.perCell > 0 && n == 0) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: episode.wav (%.1f min), %d queries, %.0f s\n", out.c_str(),
                episode.audio.size() / double(corpus::kRateHz) / 60.0, n, seconds);
    return 0;
}
