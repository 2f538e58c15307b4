// Building the synthetic episode: speech turns from espeak-ng, music from sox's plucked
// strings, the round jingle and countdown reused identically, as on television.
#include "episode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corpus {
namespace {

// Synthesises the three sounds of the corpus: the episode, the babble of a room and another
// channel's programme. synthesiseEpisode renders the jingle, the countdown and the chords once,
// then lays speech, music and pauses end to end through Builder, which grows the audio, its 10 ms
// cells and the recurring spans together. The random choices of a synthesis come from one Phrases
// object, so adding, removing or moving a draw changes what follows for the same seed. The tools
// exchange audio through fixed file names in scratch, so two syntheses must not share that
// directory at the same time.
const std::vector<std::string> kCandidateVoices{"fr+m1", "fr+f4", "fr-be+m6", "fr-ch+f3",
                                                "fr+m7", "fr+f1", "fr-be+f5", "fr+m4"};
// espeak-ng speaks the same text identically with the same voice, so audio that must not be
// found in the episode (another channel, people in the room) uses voices the episode never
// uses, and sentences of its own.
const std::vector<std::string> kOtherChannelVoices{
    "fr+m2", "fr+m5", "fr+michel", "fr+Denis", "fr+gustave", "fr+Annie", "fr+steph"};
const std::vector<std::string> kRoomVoices{"fr+m8",   "fr+Andy",   "fr+linda",
                                           "fr+adam", "fr+Alicia", "fr+klatt"};

// A pitch for sox's synth, in semitones from A4 ("%-9"); formatted without string
// concatenation, which GCC's -O3 misreads as an overlapping copy.
std::string semitones(int semis) {
    char text[16];
    // The doubled percent sign prints one, so -9 becomes "%-9", which sox reads as nine semitones
    // below A4.
    std::snprintf(text, sizeof text, "%%%d", semis);
    return text;
}

}  // namespace

// Plucked chords from sox, the building blocks of the music beds.
std::vector<Samples> chordPool(const std::string& scratch, Phrases& rnd, int count) {
    std::vector<Samples> pool;
    for (int i = 0; i < count; ++i) {
        const int root = rnd.uniform(-21, 3);
        // Four semitones above the root make a major chord, three a minor one. With root -9 and
        // third 4 the notes are %-21, %-9, %-5 and %-2: a C major chord with its root doubled an
        // octave lower.
        const int third = rnd.uniform(0, 1) ? 4 : 3;
        char len[16];
        std::snprintf(len, sizeof len, "%.2f", rnd.uniformReal(0.35, 0.9));
        auto note = [](int semis) { return semitones(semis); };
        Samples c = soxSynth(scratch, {len, "pluck", note(root - 12), "pluck", note(root), "pluck",
                                       note(root + third), "pluck", note(root + 7)});
        // A failed synthesis is left out, so the pool may hold fewer than count chords. musicBed
        // depends on this: an empty chord would not lengthen its bed, and a pool of nothing else
        // would keep it looping.
        if (!c.empty()) pool.push_back(std::move(c));
    }
    return pool;
}

Samples musicBed(const std::vector<Samples>& pool, Phrases& rnd, double seconds) {
    Samples bed;
    const std::size_t want = samplesOf(seconds);
    // An empty pool skips the loop, and the resize below then returns plain silence of the wanted
    // length.
    while (bed.size() < want && !pool.empty()) {
        const Samples& c = rnd.pick(pool);
        // Each chord starts 50 ms before the end of the bed, which hides the joint: 0.5 s followed
        // by 0.4 s gives 0.85 s. The minimum keeps the first chord, with nothing to overlap, from
        // starting before sample 0.
        const std::size_t overlap = std::min<std::size_t>(samplesOf(0.05), bed.size());
        mixInto(bed, c, bed.size() - overlap, 0.8f);
    }
    bed.resize(want, 0.0f);
    return bed;
}

namespace {

// Another channel's music: bowed-sounding triangle and sawtooth chords, tuned a third of a
// semitone away from the quiz's plucked chords, with slow swells instead of plucks.
std::vector<Samples> otherChannelChords(const std::string& scratch, Phrases& rnd, int count) {
    std::vector<Samples> pool;
    for (int i = 0; i < count; ++i) {
        const double root = rnd.uniform(-24, 0) + 0.33;
        char len[16], a[16], b[16], c[16];
        const double seconds = rnd.uniformReal(0.6, 1.6);
        std::snprintf(len, sizeof len, "%.2f", seconds);
        std::snprintf(a, sizeof a, "%%%.2f", root);
        // The middle note is a fourth or a fifth above the root and the top one an octave, so
        // these chords have no third and are neither major nor minor.
        std::snprintf(b, sizeof b, "%%%.2f", root + (rnd.uniform(0, 1) ? 5 : 7));
        std::snprintf(c, sizeof c, "%%%.2f", root + 12);
        char fadeIn[16], fadeOut[16];
        // The swell takes 30% of the chord and the fade-out 40%, which leaves 30% at full level: a
        // 1.00 s chord rises for 0.30 s, holds for 0.30 s and falls for 0.40 s.
        std::snprintf(fadeIn, sizeof fadeIn, "%.2f", seconds * 0.3);
        std::snprintf(fadeOut, sizeof fadeOut, "%.2f", seconds * 0.4);
        Samples chord = soxSynth(scratch, {len, "triangle", a, "sawtooth", b, "triangle", c, "fade",
                                           "q", fadeIn, len, fadeOut});
        for (float& x : chord) x *= 0.5f;
        if (!chord.empty()) pool.push_back(std::move(chord));
    }
    return pool;
}

}  // namespace

// The show's jingle: always the same notes, whatever the episode.
Samples jingle(const std::string& scratch) {
    Samples out;
    // Semitones above C4, which is nine below A4: 0 becomes %-9, doubled an octave lower at %-21.
    // Ten notes of 0.28 s, the 1.2 s sweep and the 2 s chord, each placed at the current end, add
    // up to 6 s.
    const int melody[] = {0, 4, 7, 12, 7, 12, 16, 19, 16, 24};
    for (int n : melody) {
        Samples note =
            soxSynth(scratch, {"0.28", "pluck", semitones(n - 9), "pluck", semitones(n - 21)});
        mixInto(out, note, out.size());
    }
    Samples sweep = soxSynth(scratch, {"1.2", "sine", "300-1500", "vol", "0.4"});
    mixInto(out, sweep, out.size());
    Samples chord =
        soxSynth(scratch, {"2.0", "pluck", "%-9", "pluck", "%-5", "pluck", "%-2", "pluck", "%3"});
    mixInto(out, chord, out.size());
    return out;
}

// The answer countdown: a pad and one tick a second, the same for every question.
Samples countdown(const std::string& scratch, int seconds) {
    Samples pad = soxSynth(
        scratch, {std::to_string(seconds), "sine", "220", "sine", "277", "tremolo", "3", "60"});
    for (float& x : pad) x *= 0.25f;
    Samples tick = soxSynth(scratch, {"0.06", "sine", "1400"});
    // Ticks start on whole seconds from 0, so an 8 s countdown has eight of them, the last at 7 s.
    for (int s = 0; s < seconds; ++s) mixInto(pad, tick, samplesOf(s), 0.6f);
    // Fixes the exact length, whatever sox returned for the pad.
    pad.resize(samplesOf(seconds), 0.0f);
    return pad;
}

Samples roomTone(Phrases& rnd, double seconds) {
    Samples s(samplesOf(seconds));
    // Faint Gaussian noise, about 62 dB below full scale, rather than digital zeros. It is drawn
    // anew for each pause, so pauses do not repeat one another the way the countdown does.
    std::normal_distribution<float> g(0.0f, 0.0008f);
    for (float& x : s) x = g(rnd.rng());
    return s;
}

namespace {

// Writes to the Episode it refers to, which must outlive it. The cursor is the end of the audio:
// append moves it forward, while underlay only mixes into what is already there.
class Builder {
  public:
    Builder(Episode& e) : e_(e) {}
    std::size_t cursor() const { return e_.audio.size(); }
    void append(const Samples& s, Cell kind, float gain = 1.0f) {
        const std::size_t at = cursor();
        mixInto(e_.audio, s, at, gain);
        mark(at, at + s.size(), kind);
        if (kind == Cell::Recurring)
            e_.recurring.push_back({at / double(kRateHz), (at + s.size()) / double(kRateHz)});
    }
    // Music under what was just appended, from sample 'from' to the cursor.
    void underlay(const Samples& bed, std::size_t from, float gain) {
        // The bed is cut to the stretch between from and the cursor, so it cannot lengthen the
        // audio: under a 12 s turn only the first 12 s of a 30 s bed are used. from must not lie
        // beyond the cursor, because the subtraction is unsigned.
        Samples cut(bed.begin(), bed.begin() + std::min(bed.size(), cursor() - from));
        mixInto(e_.audio, cut, from, gain);
        mark(from, from + cut.size(), Cell::Unique);
    }

  private:
    void mark(std::size_t from, std::size_t to, Cell kind) {
        // The start is rounded down and the end up, so a cell touched only in part is marked too:
        // a sound from 2.5 to 4.2 cells marks cells 2, 3 and 4.
        const std::size_t a = from / (kRateHz / 100),
                          b = (to + kRateHz / 100 - 1) / (kRateHz / 100);
        if (e_.cells.size() < b) e_.cells.resize(b, Cell::Silence);
        // Silence never replaces a label. A pause that begins inside the last cell of a sound
        // leaves that cell as it was, and new cells are Silence from the resize already.
        for (std::size_t i = a; i < b; ++i)
            if (kind != Cell::Silence) e_.cells[i] = kind;
    }
    Episode& e_;
};

}  // namespace

Episode synthesiseEpisode(const std::string& scratch, double minutes, std::uint64_t seed) {
    Phrases rnd(seed);
    Episode e;
    Builder b(e);
    std::fprintf(stderr, "synthesising the jingle, the countdown and the music...\n");
    // Neither sound takes rnd, so both are independent of the seed, and every occurrence below is
    // a copy of the same samples.
    const Samples theJingle = jingle(scratch);
    const Samples theCountdown = countdown(scratch);
    const std::vector<Samples> pool = chordPool(scratch, rnd, 60);
    const double totalS = minutes * 60.0;
    // The host and the cohost keep one voice each and vary only in speed and pitch; a guest also
    // gets a voice picked for each turn.
    auto host = [&](const std::string& text) {
        return speak(scratch, text, "fr+m3", rnd.uniform(155, 170), rnd.uniform(40, 50));
    };
    auto cohost = [&](const std::string& text) {
        return speak(scratch, text, "fr+f2", rnd.uniform(160, 180), rnd.uniform(50, 60));
    };
    auto guest = [&](const std::string& text) {
        return speak(scratch, text, rnd.pick(kCandidateVoices), rnd.uniform(145, 185),
                     rnd.uniform(30, 75));
    };
    int question = 0, round = 0;
    double lastReport = 0;
    // The length is tested only before a round and before a question, so the last round finishes
    // what it has begun and the episode runs somewhat past the requested minutes.
    while (b.cursor() < samplesOf(totalS)) {
        ++round;
        b.append(theJingle, Cell::Recurring);
        std::size_t from = b.cursor();
        b.append(host("Manche numéro " + std::to_string(round) + " ! " + rnd.chatter()),
                 Cell::Unique);
        b.underlay(musicBed(pool, rnd, 30), from, 0.12f);
        for (int q = 0; q < 6 && b.cursor() < samplesOf(totalS); ++q) {
            // The question number runs on across rounds and does not restart at each jingle.
            b.append(host(rnd.question(++question)), Cell::Unique);
            b.append(roomTone(rnd, rnd.uniformReal(0.2, 0.6)), Cell::Silence);
            b.append(cohost(rnd.answers()), Cell::Unique);
            b.append(theCountdown, Cell::Recurring);
            b.append(guest(rnd.candidate()), Cell::Unique);
            b.append(roomTone(rnd, rnd.uniformReal(0.6, 1.6)), Cell::Silence);
            // from is noted before the speech is appended, so that underlay can find where the
            // turn began.
            from = b.cursor();
            b.append(host(rnd.verdict()), Cell::Unique);
            b.underlay(musicBed(pool, rnd, 20), from, 0.1f);
            b.append(musicBed(pool, rnd, rnd.uniformReal(2, 4)), Cell::Unique, 0.7f);
            if (rnd.uniform(0, 2) == 0) {
                from = b.cursor();
                b.append(guest(rnd.chatter()), Cell::Unique);
                b.underlay(musicBed(pool, rnd, 20), from, 0.15f);
            }
            const double now = b.cursor() / double(kRateHz);
            // Reports after a question once at least 120 s of audio have been added since the last
            // report.
            if (now - lastReport >= 120) {
                std::fprintf(stderr, "  %.0f of %.0f s\n", now, totalS);
                lastReport = now;
            }
        }
        b.append(musicBed(pool, rnd, rnd.uniformReal(8, 18)), Cell::Unique, 0.7f);
    }
    // Done last, with one factor for the whole episode: the mix may exceed 1.0 until here, and the
    // balance between voices and music is kept. Cells and spans hold positions only, so they stay
    // valid.
    normalise(e.audio, 0.9f);
    return e;
}

Samples synthesiseBabble(const std::string& scratch, double seconds, std::uint64_t seed) {
    Phrases rnd(seed);
    Samples out(samplesOf(seconds), 0.0f);
    for (int voice = 0; voice < 5; ++voice) {
        Samples stream;
        while (stream.size() < out.size()) {
            Samples s = speak(scratch, rnd.roomTalk(), rnd.pick(kRoomVoices), rnd.uniform(140, 190),
                              rnd.uniform(25, 80));
            mixInto(stream, s, stream.size());
            // The gap separates two lines and also lengthens the stream when speak returned
            // nothing, so the loop ends even without speech.
            mixInto(stream, Samples(samplesOf(rnd.uniformReal(0.1, 0.8)), 0.0f), stream.size());
        }
        stream.resize(out.size());
        const float gain = static_cast<float>(rnd.uniformReal(0.5, 1.0));
        mixInto(out, stream, 0, gain);
    }
    Samples pink = soxSynth(scratch, {std::to_string(seconds), "pinknoise"});
    pink.resize(out.size(), 0.0f);
    const double speechRms = rms(out), pinkRms = rms(pink);
    // Brings the pink noise to half the RMS of the speech, about 6 dB below it: with speech at 0.2
    // and noise at 0.1 the factor is 1.0. If the noise could not be made, it is all zeros here and
    // the test avoids dividing by zero.
    if (pinkRms > 0) mixInto(out, pink, 0, static_cast<float>(0.5 * speechRms / pinkRms));
    normalise(out, 0.9f);
    return out;
}

Samples synthesiseForeign(const std::string& scratch, double seconds, std::uint64_t seed) {
    Phrases rnd(seed);
    const std::vector<Samples> pool = otherChannelChords(scratch, rnd, 20);
    Samples out;
    while (out.size() < samplesOf(seconds)) {
        const std::size_t from = out.size();
        const int kind = rnd.uniform(0, 2);
        const std::string text = kind == 0 ? rnd.weather() : kind == 1 ? rnd.news() : rnd.cooking();
        Samples s = speak(scratch, text, rnd.pick(kOtherChannelVoices), rnd.uniform(150, 180),
                          rnd.uniform(35, 65));
        mixInto(out, s, from);
        // The bed is as long as the speech and starts with it, so it lies under the voice.
        mixInto(out, musicBed(pool, rnd, s.size() / double(kRateHz)), from, 0.12f);
        // Music alone between two items. musicBed returns the full length even from an empty pool,
        // so each pass lengthens the programme and the loop ends.
        mixInto(out, musicBed(pool, rnd, rnd.uniformReal(1, 4)), out.size(), 0.6f);
    }
    out.resize(samplesOf(seconds));
    normalise(out, 0.9f);
    return out;
}

}  // namespace corpus
