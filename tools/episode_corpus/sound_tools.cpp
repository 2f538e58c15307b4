// Running the sound tools and the French phrase generator of the corpus synthesiser.
#include "sound_tools.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/audio_sync.h"

// Runs espeak-ng and sox as child processes, does the basic arithmetic on samples and composes the
// French sentences to be spoken. speak, soxSynth and soxEffects let a tool write a WAV file in
// scratch and read it back through readMono, which brings it to kRateHz. Their file names are
// fixed and overwritten by the next call, so calls sharing a scratch directory must follow one
// another. A failure is reported on stderr by run or readMono and reaches the caller as false or
// as empty Samples.
extern char** environ;

namespace corpus {

// Starts the program, waits for it and returns true only for exit status 0. argv must name the
// program first. No shell is involved, so spaces, quotes and apostrophes in a sentence reach the
// tool unchanged as one argument.
bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn. The
    // cast is there because posix_spawnp takes char* entries.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output; its error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        return false;
    }
    int status = 0;
    // Waiting also lets the system release the finished child, and it guarantees that the output
    // file is complete before the caller reads it.
    if (waitpid(pid, &status, 0) < 0) return false;
    // A program ended by a signal has no exit status and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        return false;
    }
    return true;
}

Samples readMono(const std::string& path) {
    Samples s;
    int rate = 0;
    // An empty string means success; otherwise it holds the message.
    const std::string error = engine::readAudioFileMono(path, s, rate);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    return engine::resampleAudio(s, rate, kRateHz);
}

bool writeWav(const std::string& path, const Samples& samples, int rateHz) {
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    Samples clipped(samples);
    // Mixing can exceed the range of 16-bit PCM, so a copy is limited to -1..1 and the caller's
    // samples stay as they are.
    for (float& x : clipped) x = std::clamp(x, -1.0f, 1.0f);
    const sf_count_t n =
        sf_writef_float(f, clipped.data(), static_cast<sf_count_t>(clipped.size()));
    sf_close(f);
    // With one channel a frame is one sample, so the count must equal the size; a short write, as
    // on a full disk, returns false.
    return n == static_cast<sf_count_t>(clipped.size());
}

Samples speak(const std::string& scratch, const std::string& text, const std::string& voice,
              int wordsPerMinute, int pitch) {
    const std::string out = scratch + "/speech.wav";
    if (!run({"espeak-ng", "-v", voice, "-s", std::to_string(wordsPerMinute), "-p",
              std::to_string(pitch), "-w", out, text}))
        return {};
    return readMono(out);
}

Samples soxSynth(const std::string& scratch, const std::vector<std::string>& args) {
    const std::string out = scratch + "/synth.wav";
    // -R: sox seeds its dither with a fixed number, so the same call gives the same sound.
    std::vector<std::string> argv{"sox", "-R", "-n", "-r", std::to_string(kRateHz), "-c", "1"};
    // sox expects the output file before the effects, so the name must come ahead of "synth". args
    // starts with the duration, followed by the generators and any further effects.
    argv.push_back(out);
    argv.push_back("synth");
    argv.insert(argv.end(), args.begin(), args.end());
    if (!run(argv)) return {};
    return readMono(out);
}

Samples soxEffects(const std::string& scratch, const Samples& in,
                   const std::vector<std::string>& effects) {
    const std::string a = scratch + "/fx_in.wav", b = scratch + "/fx_out.wav";
    Samples scaled(in);
    const double peak = [&] {
        double m = 0;
        for (float x : in) m = std::max(m, static_cast<double>(std::fabs(x)));
        return m;
    }();
    // The files in between are 16-bit and would clip where an effect raises the level, so the
    // input is lowered to a peak of 0.5 and the result raised again by the same factor. A peak of
    // 2.0 gives a gain of 0.25, and the output is divided by 0.25. Quieter input, and silence,
    // pass with gain 1.
    const float gain = peak > 0.5 ? static_cast<float>(0.5 / peak) : 1.0f;  // headroom
    for (float& x : scaled) x *= gain;
    if (!writeWav(a, scaled)) return {};
    std::vector<std::string> argv{"sox", "-R", a, b};
    argv.insert(argv.end(), effects.begin(), effects.end());
    if (!run(argv)) return {};
    Samples out = readMono(b);
    for (float& x : out) x /= gain;
    return out;
}

double rms(const Samples& s) {
    // Avoids dividing by zero; callers that divide by the result test for 0 first.
    if (s.empty()) return 0;
    double sum = 0;
    for (float x : s) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(s.size()));
}

// Adds src to dst from sample at, lengthening dst with silence where needed. With 100 samples in
// dst, 50 more at 80 give 130, of which 80 to 99 are sums. Passing dst.size() as the position
// appends. Nothing is clipped here; normalise or writeWav deals with peaks later.
void mixInto(Samples& dst, const Samples& src, std::size_t at, float gain) {
    if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0.0f);
    for (std::size_t i = 0; i < src.size(); ++i) dst[at + i] += src[i] * gain;
}

void normalise(Samples& s, float peak) {
    float m = 0;
    // The loudest sample, of either sign, decides the factor, so quiet sound is raised as well as
    // loud sound lowered. All zeros stay as they are.
    for (float x : s) m = std::max(m, std::fabs(x));
    if (m > 0)
        for (float& x : s) x *= peak / m;
}

namespace {
// The entries carry their own article or preposition, so the sentences below join them without
// further grammar. Adding or removing an entry changes what is picked, and with it the corpus made
// from a given seed.
const std::vector<std::string> kSubjects{
    "le plus long fleuve",  "la capitale",           "le plus haut sommet", "la monnaie",
    "le premier président", "la langue officielle",  "le plus grand lac",   "la fête nationale",
    "le symbole chimique",  "l'animal emblématique", "le plus vieux pont",  "la spécialité"};
const std::vector<std::string> kPlaces{
    "de la Bretagne", "du Portugal",  "de l'Australie", "du Canada",   "de la Norvège",
    "du Maroc",       "de l'Islande", "du Pérou",       "de la Corse", "du Japon",
    "de la Grèce",    "du Sénégal",   "de l'Alsace",    "du Chili",    "de la Provence"};
const std::vector<std::string> kThings{
    "la Loire",     "le mont Blanc", "Lisbonne",     "le dollar", "le hibou",      "la baguette",
    "le tungstène", "Reykjavik",     "la vallée",    "le volcan", "la cathédrale", "le château",
    "le violon",    "la tour",       "le phare",     "le marché", "la forêt",      "le glacier",
    "l'oasis",      "le moulin",     "la citadelle", "le canal",  "l'archipel",    "la falaise"};
const std::vector<std::string> kNames{"Camille", "Julien", "Sophie", "Mathieu", "Élodie", "Karim",
                                      "Léa",     "Thomas", "Inès",   "Nicolas", "Chloé",  "Hugo"};
// Each opening must read on into "la réponse B, le phare.", as in "je dirais la réponse B, le
// phare."
const std::vector<std::string> kOpinions{
    "je crois que c'est",   "je dirais",
    "sans hésiter,",        "je tente",
    "mon intuition me dit", "je ne suis pas sûr, mais je choisis",
    "je vais prendre",      "je pense que c'est"};

// Another channel and the living room: none of these words or sentences is in the quiz.
const std::vector<std::string> kRegions{
    "sur le Limousin",        "dans les Vosges",   "sur la côte atlantique", "en Auvergne",
    "sur le bassin parisien", "dans les Pyrénées", "en Bourgogne",           "sur la Camargue"};
const std::vector<std::string> kSkies{
    "un ciel couvert",      "quelques averses orageuses",    "de belles éclaircies",
    "un brouillard tenace", "un vent soutenu de nord-ouest", "des gelées matinales",
    "un soleil radieux"};
const std::vector<std::string> kHeadlines{"le conseil municipal a voté le budget",
                                          "les agriculteurs manifestent devant la préfecture",
                                          "la grève des transports se poursuit",
                                          "un nouveau musée ouvre ses portes",
                                          "les pompiers ont maîtrisé l'incendie",
                                          "le tribunal rendra sa décision jeudi",
                                          "la récolte des pommes s'annonce abondante",
                                          "un accord salarial a été signé"};
const std::vector<std::string> kIngredients{
    "trois poireaux",        "une noix de beurre", "deux gousses d'ail", "un bouquet de persil",
    "une pincée de muscade", "quatre échalotes",   "un verre de cidre",  "six carottes nouvelles"};
const std::vector<std::string> kHouseholdLines{"Tu as vu mes lunettes ?",
                                               "Il reste du café dans la cuisine.",
                                               "Ferme la fenêtre, on gèle !",
                                               "Mamie a téléphoné tout à l'heure.",
                                               "On mange à quelle heure ce soir ?",
                                               "Le chat a encore renversé son bol.",
                                               "Passe-moi la télécommande, s'il te plaît.",
                                               "Demain je dois emmener la voiture au garage.",
                                               "Tu as pensé à acheter du pain ?"};
}  // namespace

// The points are tens from 10 to 90. The running number, the points and the year make a sentence
// unlikely to recur even when subject and place do.
std::string Phrases::question(int number) {
    return "Question numéro " + std::to_string(number) + ", pour " +
           std::to_string(uniform(1, 9) * 10) + " points. Quel est " + pick(kSubjects) + " " +
           pick(kPlaces) + ", selon l'édition " + std::to_string(uniform(1950, 2024)) + " ?";
}

std::string Phrases::answers() {
    std::string s;
    const char* letters[] = {"A", "B", "C", "D"};
    // The four answers are picked independently, so the same thing or place may appear under two
    // letters.
    for (const char* l : letters)
        s += std::string("Réponse ") + l + " : " + pick(kThings) + " " + pick(kPlaces) + ". ";
    return s;
}

std::string Phrases::candidate() {
    const char* letters[] = {"A", "B", "C", "D"};
    // The bounds of the draw must stay within the four letters.
    return pick(kOpinions) + " la réponse " + letters[uniform(0, 3)] + ", " + pick(kThings) + ".";
}

std::string Phrases::verdict() {
    if (uniform(0, 1) == 0)
        return "Bravo " + pick(kNames) + " ! Vous gagnez " + std::to_string(uniform(2, 40) * 5) +
               " points, et vous passez à " + std::to_string(uniform(50, 900)) +
               " points au total.";
    return "Dommage " + pick(kNames) + ", la bonne réponse était " + pick(kThings) + " " +
           pick(kPlaces) + ". Il vous reste " + std::to_string(uniform(10, 500)) + " points.";
}

std::string Phrases::chatter() {
    return pick(kNames) + ", vous venez " + pick(kPlaces) + " et vous avez " +
           std::to_string(uniform(19, 77)) + " ans. Parlez-nous de " + pick(kThings) +
           ", que vous visitez depuis " + std::to_string(uniform(2, 30)) + " ans.";
}

std::string Phrases::weather() {
    return "Demain matin, " + pick(kSkies) + " " + pick(kRegions) + ", avec des températures de " +
           std::to_string(uniform(-3, 12)) + " à " + std::to_string(uniform(13, 31)) +
           " degrés. L'après-midi, " + pick(kSkies) + " " + pick(kRegions) + ".";
}

std::string Phrases::news() {
    // Both headlines come from the same list, so one bulletin may give the same headline twice.
    return "Dans l'actualité régionale, " + pick(kHeadlines) + ". Par ailleurs, " +
           pick(kHeadlines) + ", selon notre correspondant.";
}

std::string Phrases::cooking() {
    return "Faites revenir " + pick(kIngredients) + " avec " + pick(kIngredients) +
           ", puis laissez mijoter " + std::to_string(uniform(5, 45)) +
           " minutes à feu doux en remuant de temps en temps.";
}

std::string Phrases::roomTalk() {
    // Two short lines make one utterance; synthesiseBabble strings these together and lays five
    // such streams over one another.
    return pick(kHouseholdLines) + " " + pick(kHouseholdLines);
}

}  // namespace corpus
