// quizoria-episode OUTDIR [--minutes M] [--sections N] [--seed S] [--content DIR]: builds a demo
// episode folder for the play-along: episode.json (title, message), script.json (the episode
// script), photos/ (the askers' photos), broadcast.wav (the programme to play on the
// "television") and episode.fpr (its audio fingerprint). Needs espeak-ng and sox; downloads
// nothing. The same options give the same folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "content.h"
#include "engine/audio_sync.h"
#include "episode.h"
#include "programme.h"

namespace fs = std::filesystem;

namespace {

// Builds the episode folder in one pass: options, content, question plan, photo check, broadcast,
// fingerprint, photos and JSON. The order matters, because the fingerprint needs the finished WAV
// and the script comes out of the same layout run as the audio. One seeded generator serves the
// plan first and the programme after it. Mistakes on the command line return 2, and failures
// during the work go through fail and return 1. The scratch folder is removed only at the end of a
// successful run.
void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s OUTDIR [--minutes M] [--sections N] [--seed S] [--content DIR]\n"
                 "  --minutes M    wished length, 1 to 180 (default 13; the questions alone\n"
                 "                 may need more)\n"
                 "  --sections N   questions of the show, 1 to 11 (default 11: six in round\n"
                 "                 one, four in round two, the final)\n"
                 "  --seed S       which questions, askers, voices and music (default 1)\n"
                 "  --content DIR  askers.json, questions.json and photos/ (default %s)\n",
                 argv0, QZ_DEMO_CONTENT_DIR);
}

// strtod must consume the whole text, so "12x" is refused. Empty text needs its own test, since
// end then already points at the terminator. The range test is written as a negation so that NaN,
// which fails both comparisons, is refused too. out changes only on success.
bool parseNumber(const std::string& text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

// Writes text to path through a temporary file, so a reader never sees half a file.
bool writeText(const fs::path& path, const std::string& text) {
    // The temporary file sits beside its target, so the rename stays within one folder and
    // replaces an earlier file of that name.
    const fs::path tmp = path.string() + ".part";
    {
        // The inner block closes the stream before the rename. The flush inside it brings out
        // write errors, such as a full disk, while the target is still untouched.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "quizoria-episode: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The folder must come first, so an option in its place, "--help" included, prints the usage
    // text.
    if (argc < 2 || argv[1][0] == '-') {
        usage(argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    double minutes = 13, sections = 11, seed = 1;
    std::string contentDir = QZ_DEMO_CONTENT_DIR;
    // Options are read in pairs of name and value, hence the step of two. When an option is
    // repeated, the last value wins.
    for (int i = 2; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "quizoria-episode: %s needs a value\n", opt.c_str());
            return 2;
        }
        const std::string value = argv[i + 1];
        bool ok = true;
        // Numbers are parsed as doubles, so whole ones are checked by a round trip through an
        // integer: 2.5 becomes 2 and is refused. The range test runs first, which keeps the cast
        // within the integer's range. Up to 1e15 a double holds whole numbers exactly, so
        // neighbouring seeds stay distinct.
        if (opt == "--minutes")
            ok = parseNumber(value, 1, 180, minutes);
        else if (opt == "--sections")
            ok = parseNumber(value, 1, 11, sections) && sections == static_cast<int>(sections);
        else if (opt == "--seed")
            ok = parseNumber(value, 0, 1e15, seed) &&
                 seed == static_cast<double>(static_cast<long long>(seed));
        else if (opt == "--content")
            contentDir = value;
        else {
            std::fprintf(stderr, "quizoria-episode: unknown option %s\n", opt.c_str());
            usage(argv[0]);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "quizoria-episode: bad value \"%s\" for %s\n", value.c_str(),
                         opt.c_str());
            usage(argv[0]);
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();

    demo::Content content;
    if (std::string e = demo::loadContent(contentDir, content); !e.empty()) return fail(e);
    // The plan and the programme share this generator. A change in the number of draws
    // planQuestions makes therefore also changes the voices, lines and music that follow for the
    // same seed.
    corpus::Phrases rnd(static_cast<std::uint64_t>(seed));
    std::vector<demo::PlannedQuestion> plan;
    if (std::string e = demo::planQuestions(content, static_cast<int>(sections), rnd.rng(), plan);
        !e.empty())
        return fail(e);
    // Photos are checked before the output folder is made and before the long synthesis, so a
    // missing one costs no time.
    for (const demo::PlannedQuestion& q : plan)
        if (!fs::is_regular_file(fs::path(contentDir) / "photos" / q.asker.photo))
            return fail("the photo " + (fs::path(contentDir) / "photos" / q.asker.photo).string() +
                        " of " + q.asker.name + " is missing");

    std::error_code ec;
    // Intermediate sound files live inside OUTDIR. A run that fails after this point leaves them
    // there.
    const fs::path scratch = out / "scratch";
    fs::create_directories(scratch, ec);
    fs::create_directories(out / "photos", ec);
    if (ec) return fail("cannot make the folder " + out.string() + ": " + ec.message());

    demo::ProgrammeOptions options;
    options.minutes = minutes;
    options.scratch = scratch.string();
    demo::Programme programme;
    if (std::string e = demo::buildProgramme(plan, options, rnd, programme); !e.empty())
        return fail(e + " (are espeak-ng and sox installed?)");
    const double seconds = static_cast<double>(programme.audio.size()) / corpus::kRateHz;

    std::fprintf(stderr, "writing broadcast.wav (%.1f min)...\n", seconds / 60.0);
    const fs::path wav = out / "broadcast.wav";
    // The WAV is written under a temporary name as well, so broadcast.wav appears only once it is
    // complete.
    const fs::path wavPart = out / "broadcast.wav.part";
    if (!corpus::writeWav(wavPart.string(), programme.audio))
        return fail("cannot write " + wavPart.string());
    fs::rename(wavPart, wav, ec);
    if (ec) return fail("cannot write " + wav.string() + ": " + ec.message());

    // The fingerprint is made from the file as written, as quizoria-fingerprint makes it.
    std::fprintf(stderr, "fingerprinting the broadcast...\n");
    std::vector<float> samples;
    int rate = 0;
    if (std::string e = engine::readAudioFileMono(wav.string(), samples, rate); !e.empty())
        return fail(e);
    const engine::AudioFingerprint fp = engine::AudioFingerprint::fromSamples(samples, rate);
    if (std::string e = fp.save((out / "episode.fpr").string()); !e.empty()) return fail(e);

    for (const demo::PlannedQuestion& q : plan) {
        // overwrite_existing lets a second run into the same folder succeed, and also two askers
        // who share a photo file.
        fs::copy_file(fs::path(contentDir) / "photos" / q.asker.photo,
                      out / "photos" / q.asker.photo, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("cannot copy the photo " + q.asker.photo + ": " + ec.message());
    }
    const nlohmann::ordered_json episode = {
        {"title",
         "Quizoria, épisode de démonstration n° " + std::to_string(static_cast<long long>(seed))},
        {"message", "L’émission commence ! Allumez la télévision, puis touchez ici pour jouer."}};
    // The second file is not attempted when the first one fails.
    if (!writeText(out / "episode.json", episode.dump(2) + "\n") ||
        !writeText(out / "script.json", programme.script.dump(2) + "\n"))
        return fail("cannot write the JSON files in " + out.string());
    // The error code is ignored on purpose of the result: the episode is already complete, and a
    // scratch folder that cannot be removed does not fail the run.
    fs::remove_all(scratch, ec);

    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %d questions, broadcast.wav %.1f min, %zu landmarks, %.0f s\n",
                out.string().c_str(), static_cast<int>(plan.size()), seconds / 60.0,
                fp.landmarkCount(), took);
    return 0;
}
