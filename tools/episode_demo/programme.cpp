// Laying out the demo broadcast. Every scripted moment starts on a video frame (40 ms, 640
// samples at 16 kHz), so its timecode names the exact sample where its sound begins.
#include "programme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "episode.h"

namespace demo {
namespace {

using corpus::Samples;
using corpus::samplesOf;

// Lays the whole broadcast out in one growing buffer of samples and writes down the script's
// timecodes from the same positions. Layout holds the buffer and a cursor; its helpers synthesise
// a sound, mix it in and mostly move the cursor past it. buildProgramme first makes the shared
// sounds, then goes through the opening, the questions and the closing, and finally adds room tone
// and sets the level. A failed synthesis does not stop the layout at once: the first one is kept
// in Layout's error, which buildProgramme tests after each question and after the closing.
constexpr std::size_t kFrameSamples = corpus::kRateHz / kFramesPerSecond;
constexpr const char* kHostVoice = "fr+m3";
constexpr const char* kCohostVoice = "fr+f2";
const std::vector<std::string> kAskerVoices{"fr+m1", "fr+f4", "fr-be+m6", "fr-ch+f3",
                                            "fr+m7", "fr+f1", "fr-be+f5", "fr+m4"};
constexpr const char* kCandidate = "Camille";
constexpr const char* kOpponent = "Thomas";
const char* const kLetters[] = {"A", "B", "C", "D"};

const std::vector<std::string> kReplies{
    "Avec plaisir, c'est une passion depuis toujours.",
    "Oh, c'est une longue histoire, mais je vais faire court.",
    "Je suis ravie d'être là ce soir, merci de m'avoir invitée.",
    "Honnêtement, je ne m'attendais pas à être aussi nerveux.",
    "Mes enfants me regardent à la maison, alors je donne tout.",
    "J'ai beaucoup révisé, surtout les dates et les capitales.",
    "C'est mon premier jeu télévisé, et sûrement pas le dernier !"};

// Rounds up and leaves a position already on a frame alone: 1000 gives 1280, and 1280 stays 1280.
std::size_t ceilToFrame(std::size_t at) {
    return (at + kFrameSamples - 1) / kFrameSamples * kFrameSamples;
}
// A whole frame comes out as an exact number, 640 samples giving 40 ms, so the rounding down in
// toTimeCode cannot slip to the frame before.
double msOf(std::size_t at) {
    return static_cast<double>(at) * 1000.0 / corpus::kRateHz;
}

// Speech without the synthesiser's leading and trailing silence.
Samples trimmed(Samples s) {
    float peak = 0;
    for (float x : s) peak = std::max(peak, std::fabs(x));
    // The threshold follows the clip's own peak, so quiet and loud voices are trimmed alike: a
    // peak of 0.5 cuts what is at or below 0.01. A silent clip has threshold 0 and comes back
    // empty, which say reports as a failure.
    const float floor = peak * 0.02f;
    std::size_t a = 0, b = s.size();
    while (a < b && std::fabs(s[a]) <= floor) ++a;
    while (b > a && std::fabs(s[b - 1]) <= floor) --b;
    return Samples(s.begin() + static_cast<std::ptrdiff_t>(a),
                   s.begin() + static_cast<std::ptrdiff_t>(b));
}

// The cursor is where the next sound goes. place and recurring mix at a given position and leave
// the cursor alone, while append, pause, toFrame and talk move it. pool must be filled before
// music is asked for.
class Layout {
  public:
    Layout(const ProgrammeOptions& options, corpus::Phrases& rnd) : o_(options), rnd_(rnd) {}

    // Keeps the first failure only; later ones, often its consequences, do not replace it.
    std::string error;
    Samples audio;
    std::size_t cursor = 0;

    // Synthesised material; an empty result records the failure in error.
    Samples say(const std::string& voice, const std::string& text, int wpm, int pitch) {
        // Trimming makes the voice start at the very sample where the clip is placed, so the
        // timecode of a line is also the moment it is heard.
        Samples s = trimmed(corpus::speak(o_.scratch, speakable(text), voice, wpm, pitch));
        if (s.empty() && error.empty()) error = "espeak-ng could not read \"" + text + "\"";
        return s;
    }
    // Speed and pitch are drawn for each line, so adding or removing a host line shifts the later
    // draws of the same seed.
    Samples host(const std::string& text) {
        return say(kHostVoice, text, rnd_.uniform(155, 170), rnd_.uniform(40, 50));
    }
    Samples cohost(const std::string& text) {
        return say(kCohostVoice, text, rnd_.uniform(160, 180), rnd_.uniform(50, 60));
    }
    Samples bed(double seconds) { return corpus::musicBed(pool, rnd_, seconds); }

    void place(const Samples& s, std::size_t at, float gain = 1.0f) {
        corpus::mixInto(audio, s, at, gain);
    }
    void append(const Samples& s, float gain = 1.0f) {
        place(s, cursor, gain);
        cursor += s.size();
    }
    // Nothing is written, only the cursor moves; the gap keeps whatever is mixed in there later,
    // such as a music bed or the room tone.
    void pause(double seconds) { cursor += samplesOf(seconds); }
    // Moves the cursor as well as returning it, by at most 639 samples. Call it just before
    // placing a sound whose time goes into the script.
    std::size_t toFrame() { return cursor = ceilToFrame(cursor); }
    // Music under [from, cursor).
    void underlay(std::size_t from, float gain) {
        if (cursor > from) place(bed(msOf(cursor - from) / 1000.0), from, gain);
    }
    // Music alone for seconds.
    void interlude(double seconds) { append(bed(seconds), 0.6f); }
    // Speech with music under it.
    void talk(const Samples& speech, float bedGain = 0.12f) {
        // The start is kept because the music is made last, once the length of the speech and its
        // pause is known.
        const std::size_t from = cursor;
        append(speech);
        pause(0.3);
        underlay(from, bedGain);
    }

    // An answer read within its second: spoken briskly, then hurried if still too long.
    Samples answer(const std::string& text, int index) {
        Samples s = say(kCohostVoice, text, 190, 55);
        // Speech above this limit is sped up to 0.02 s below it: a clip of 1.29 s gets the factor
        // 1.29 / 0.86 = 1.500 and ends near 0.86 s. sox's tempo effect changes the speed without
        // raising the pitch.
        const double limitS = 0.88;
        const double seconds = static_cast<double>(s.size()) / corpus::kRateHz;
        if (seconds > limitS) {
            char factor[16];
            std::snprintf(factor, sizeof factor, "%.3f", seconds / (limitS - 0.02));
            s = trimmed(corpus::soxEffects(o_.scratch, s, {"tempo", "-s", factor}));
            if (s.empty() && error.empty())
                error = "sox could not hurry answer " + std::to_string(index);
        }
        // A last bound in case the hurried clip is still too long. The final 0.02 s fades to zero
        // so that a cut does not click; an empty clip has a fade of 0 and skips the loop, and so
        // the division.
        const std::size_t most = samplesOf(0.92);
        if (s.size() > most) s.resize(most);
        const std::size_t fade = std::min<std::size_t>(samplesOf(0.02), s.size());
        for (std::size_t i = 0; i < fade; ++i)
            s[s.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
        return s;
    }

    // The recurring sounds, placed where they are identical at every occurrence.
    void recurring(const Samples& s, std::size_t at) {
        place(s, at);
        // The span is remembered so that addRoomTone can leave it out. A jingle or countdown
        // placed with place or append would get hiss mixed over it and differ from its other
        // occurrences.
        recurringSpans.emplace_back(at, at + s.size());
    }
    // The studio's hiss everywhere but under the recurring sounds, which stay identical (and
    // so as ambiguous to the recogniser as on television).
    void addRoomTone() {
        // The hiss is brought to exactly the length of the audio, so mixing it in cannot lengthen
        // the programme. Call this once the audio has its final length; span ends are clamped to
        // it, but their starts must lie inside.
        Samples hiss = corpus::roomTone(rnd_, msOf(audio.size()) / 1000.0);
        hiss.resize(audio.size(), 0.0f);
        for (const auto& [from, to] : recurringSpans)
            std::fill(hiss.begin() + static_cast<std::ptrdiff_t>(from),
                      hiss.begin() + static_cast<std::ptrdiff_t>(std::min(to, hiss.size())), 0.0f);
        corpus::mixInto(audio, hiss, 0);
    }

    std::vector<Samples> pool;
    Samples jingle, countdown;
    std::vector<std::pair<std::size_t, std::size_t>> recurringSpans;

  private:
    // Both are references, so the options and the generator must outlive the layout.
    const ProgrammeOptions& o_;
    corpus::Phrases& rnd_;
};

// Sections 1 to 6 are round one, 7 to 10 round two, and 11 the final. The jingle tests in
// buildProgramme repeat the numbers 7 and 11, so they must change together.
int roundOf(int section) {
    return section <= 6 ? 1 : section <= 10 ? 2 : 3;
}

// In round one odd questions go to kCandidate and even ones to kOpponent. buildProgramme applies
// the same rule when it names the player after the answer.
std::string presentationLine(const PlannedQuestion& q) {
    const std::string n = std::to_string(q.number);
    const std::string who = q.asker.prenom() + ", " + q.asker.job;
    switch (roundOf(q.number)) {
        case 1:
            return q.number % 2 == 1 ? "Question numéro " + n + ", pour vous " + kCandidate +
                                           ". Elle vous est posée par " + who + "."
                                     : "Question numéro " + n + ", pour " + kOpponent +
                                           " cette fois. C'est " + who + ", qui la pose.";
        case 2:
            return "Question numéro " + n + ", sur le thème : " + q.asker.theme + ". C'est " +
                   q.asker.prenom() + " qui vous la pose.";
        default:
            return "Voici la question finale, sur le thème : " + q.asker.theme + ". " +
                   q.asker.prenom() + ", à vous !";
    }
}

}  // namespace

// The last field is a frame number, not hundredths: with 40 ms frames, 3723480 ms gives
// 01:02:03.12, as 480 / 40 is 12. Times between two frames are rounded down.
std::string toTimeCode(double ms) {
    const long long v = static_cast<long long>(std::floor(ms));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", v / 3600000, v / 60000 % 60,
                  v / 1000 % 60, v % 1000 / kFrameMs);
    return text;
}

std::string buildProgramme(const std::vector<PlannedQuestion>& questions,
                           const ProgrammeOptions& options, corpus::Phrases& rnd, Programme& out) {
    Layout l(options, rnd);
    std::fprintf(stderr, "synthesising the jingle, the countdown and the music...\n");
    // These three are made before any layout, because the opening already uses the jingle and the
    // music, and the same jingle and countdown samples are reused throughout.
    l.jingle = corpus::jingle(options.scratch);
    l.countdown = corpus::countdown(options.scratch, kCountdownMs / 1000);
    l.pool = corpus::chordPool(options.scratch, rnd, 40);
    if (l.jingle.empty() || l.countdown.empty() || l.pool.empty())
        return "sox could not synthesise the jingle, the countdown or the music";
    const int count = static_cast<int>(questions.size());
    const double targetS = options.minutes * 60.0;

    // ordered_json keeps keys in the order they are inserted, so the script's fields come out in
    // the order written below.
    nlohmann::ordered_json stage = nlohmann::ordered_json::object();
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();

    // Opening titles: the jingle, music, the jingle again; the host takes over after 20 s.
    l.recurring(l.jingle, l.cursor);
    // recurring does not move the cursor, so the caller steps past the sound; otherwise the music
    // would start on top of the jingle.
    l.cursor += l.jingle.size();
    l.interlude(8.0);
    l.recurring(l.jingle, l.cursor);
    l.cursor += l.jingle.size();
    l.append(l.bed(1.5), 0.6f);
    out.openingTitlesEndMs = msOf(l.cursor);
    l.pause(0.4);
    l.talk(l.host("Bonsoir à tous, et bienvenue dans Quizoria, sur Telvia UN ! Ce soir, " +
                  std::to_string(count) +
                  " questions, et vous jouez en même temps que nos candidats, " + kCandidate +
                  " et " + kOpponent + ". Que la partie commence !"));
    l.interlude(2.0);

    double coreSpentS = 0;
    for (const PlannedQuestion& q : questions) {
        const int round = roundOf(q.number);
        // The jingles that open round two and the final, each alone on air.
        if ((round == 2 && q.number == 7) || (round == 3 && q.number == 11)) {
            // A show of six questions or fewer never gets here, and its script has neither jingle
            // key.
            l.interlude(2.0);
            const std::size_t at = l.toFrame();
            stage[round == 2 ? "jingleManche2" : "jingleFinale"] = toTimeCode(msOf(at));
            l.recurring(l.jingle, at);
            l.cursor += l.jingle.size();
            l.talk(l.host(round == 2 ? "Deuxième manche ! Chaque question a maintenant son "
                                       "thème, et vous misez dix, vingt, trente ou quarante "
                                       "points."
                                     : "Et voici la finale ! Une seule question, qui double ou "
                                       "divise votre score."));
            // The engine puts recognitions off for 5 s around a jingle: the next question
            // comes well after.
            const std::size_t clear = at + samplesOf(12.0);
            // The 12 s count from the start of the jingle. If the host finishes 9 s after it, 3 s
            // of music follow; if after 11 s, the minimum of 2.5 s applies. The comparison comes
            // before the subtraction because the positions are unsigned and would wrap round.
            l.interlude(std::max(2.5, msOf(clear > l.cursor ? clear - l.cursor : 0) / 1000.0));
        }
        std::fprintf(stderr, "  question %d of %d at %s\n", q.number, count,
                     toTimeCode(msOf(ceilToFrame(l.cursor))).c_str());
        const std::size_t sectionStart = l.cursor;
        nlohmann::ordered_json s;
        const std::size_t presentation = l.toFrame();
        l.talk(l.host(presentationLine(q)));
        // The eight voices repeat, so question 9 has the voice of question 1. The same voice
        // answers the host in the talk after the results.
        const std::string& askerVoice =
            kAskerVoices[static_cast<std::size_t>(q.number - 1) % kAskerVoices.size()];
        l.pause(0.4);
        const std::size_t question = l.toFrame();
        l.append(l.say(askerVoice, q.text, rnd.uniform(150, 170), rnd.uniform(35, 65)));
        l.pause(0.6);
        // The answers are placed at fixed offsets from this frame, whatever their own lengths, and
        // the cursor stays here meanwhile.
        const std::size_t propositions = l.toFrame();
        for (int k = 0; k < 4; ++k)
            l.place(l.answer(q.answers[static_cast<std::size_t>(k)], k + 1),
                    propositions + samplesOf(k * kAnswerSpacingMs / 1000.0));
        const std::size_t chrono = propositions + samplesOf(kCountdownAfterPropositionsMs / 1000.0);
        l.recurring(l.countdown, chrono);
        // Set from the countdown's start rather than advanced, since neither the answers nor the
        // countdown moved the cursor.
        l.cursor = chrono + l.countdown.size();
        l.pause(0.4);
        const std::size_t results = l.toFrame();
        const std::size_t good = static_cast<std::size_t>(q.goodIndex);
        l.talk(l.host("La bonne réponse était la réponse " + std::string(kLetters[good]) + " : " +
                      q.answers[good] + " !"));
        // Must agree with presentationLine, which has already named the player. After round one it
        // is always kCandidate.
        const char* player = round == 1 && q.number % 2 == 0 ? kOpponent : kCandidate;
        l.talk(l.host(rnd.uniform(0, 2) > 0
                          ? std::string("Bravo ") + player + ", vous gagnez votre mise !"
                          : std::string("Dommage ") + player + ", ce sera pour la prochaine."));
        // Counts from the presentation to the verdict, without the round jingle before or the
        // filling talk after, so the average below predicts what a coming question needs at least.
        coreSpentS += msOf(l.cursor - sectionStart) / 1000.0;

        // Talk to fill the time the wished length leaves to each question.
        const int left = count - q.number;
        // Dividing by the number relies on questions arriving as 1, 2, 3 and so on, as
        // planQuestions numbers them.
        const double avgCoreS = coreSpentS / q.number;
        // Time to keep for the closing, plus 16 s for each round opening still ahead. With 11
        // questions that is 52 s after question 3, 36 s after question 8 and 20 s after the last.
        const double tailS =
            20.0 + (q.number < 7 && count >= 7 ? 16 : 0) + (q.number < 11 && count >= 11 ? 16 : 0);
        // The spare time is shared between this question and those left, with 4 s as the mean of
        // the 3 to 5 s interludes. For 780 s wished, after question 3 of 11 at 200 s with an
        // average of 45 s: (780 - 200 - 8 * 49 - 52) / 9 is about 15 s. It is worked out anew
        // after each question, so overruns are absorbed later. The minimum of 1 s means a wish too
        // short for the questions gives a longer programme.
        const double fillS = std::clamp(
            (targetS - msOf(l.cursor) / 1000.0 - left * (avgCoreS + 4.0) - tailS) / (left + 1), 1.0,
            120.0);
        const std::size_t fillEnd = l.cursor + samplesOf(fillS);
        const std::size_t fillFrom = l.cursor;
        // Host and asker take turns. The error test ends the loop once a line could not be spoken.
        for (int turn = 0; l.cursor < fillEnd && l.error.empty(); ++turn) {
            Samples line = turn % 2 == 0 ? l.host(rnd.chatter())
                                         : l.say(askerVoice, rnd.pick(kReplies),
                                                 rnd.uniform(150, 175), rnd.uniform(35, 65));
            // A line that would run past the end is dropped, not cut.
            if (l.cursor + line.size() + samplesOf(0.4) > fillEnd) break;
            l.append(line);
            l.pause(0.4);
        }
        // Jumps over the time no line could fill, so the music laid next covers the whole stretch,
        // pauses included.
        l.cursor = std::max(l.cursor, fillEnd);
        l.underlay(fillFrom, 0.1f);
        const std::size_t next = l.toFrame();
        // Starts exactly on the frame written as nextStep and separates this question from the
        // next sound.
        l.interlude(rnd.uniformReal(3.0, 5.0));

        s["displayPresentation"] = toTimeCode(msOf(presentation));
        s["displayQuestion"] = toTimeCode(msOf(question));
        s["displayPropositions"] = toTimeCode(msOf(propositions));
        s["displayResults"] = toTimeCode(msOf(results));
        s["nextStep"] = toTimeCode(msOf(next));
        nlohmann::ordered_json choices = nlohmann::ordered_json::array();
        // Same order as the answers were read aloud, so the letter the host announces matches the
        // place of the good choice.
        for (int k = 0; k < 4; ++k)
            choices.push_back(
                {{"text", q.answers[static_cast<std::size_t>(k)]}, {"good", k == q.goodIndex}});
        s["choiceList"] = std::move(choices);
        s["Question"] = q.text;
        s["presentation"] = {
            {"photo", q.asker.photo}, {"prenom", q.asker.prenom()}, {"text", q.asker.job}};
        if (round == 2) s["Theme"] = q.asker.theme;
        sections.push_back(std::move(s));
        // Also catches failures from the opening and from the round jingles, so at most one
        // question is laid out after something went wrong.
        if (!l.error.empty()) return l.error;
    }

    l.talk(
        l.host("C'est la fin de cette émission. Merci d'avoir joué avec nous, et à la semaine "
               "prochaine sur Telvia UN !"));
    l.recurring(l.jingle, l.cursor);
    l.cursor += l.jingle.size();
    l.interlude(2.0);
    if (!l.error.empty()) return l.error;

    // Makes the length equal to the cursor, silence at the end included. The room tone comes after
    // this because it takes its length from the audio, and before the level is set so that the
    // peak of 0.9 holds for the final mix. One scale for the whole buffer keeps the recurring
    // sounds identical to each other.
    l.audio.resize(l.cursor, 0.0f);
    l.addRoomTone();
    corpus::normalise(l.audio, 0.9f);
    stage["section"] = std::move(sections);
    out.script = {{"videoFramePerSecond", kFramesPerSecond}, {"stage", std::move(stage)}};
    out.audio = std::move(l.audio);
    return "";
}

}  // namespace demo
