// The matcher: captures at known offsets give the position of their end within 25 ms, clean
// or through noise, a room and a speed change; foreign audio and a recurring jingle give none.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio_sync.h"
#include "synthetic_audio.h"

namespace {

// Cuts captures from the synthetic episode at known times, degrades some of them, and compares the
// matched end with start plus length in episode time. The tests share one fingerprint, while a new
// matcher handles each capture. Where a match is expected, recognition is asserted before the
// position is read. The tolerance of 25 ms is 200 samples at 8 kHz.
constexpr double kMaxErrorMs = 25;

class Matcher : public ::testing::Test {
  protected:
    // GoogleTest creates a new fixture object for each test; the local static outlives them, so
    // the 72 s episode is fingerprinted once.
    static const engine::AudioFingerprint& fingerprint() {
        static const engine::AudioFingerprint fp =
            engine::AudioFingerprint::fromSamples(testaudio::episode(), testaudio::kRate);
        return fp;
    }
    static engine::AudioMatch match(const testaudio::Samples& capture,
                                    int rate = testaudio::kRate) {
        return engine::AudioMatcher(fingerprint()).match(capture, rate);
    }
};

TEST_F(Matcher, CleanExcerptsGiveThePositionOfTheirEnd) {
    struct Case {
        double startS, lengthS;
    };
    // These ranges all avoid the jingles at 15, 35 and 55 s, so the material is unique. For
    // example, 21.37 s plus 5 s must give 26370 ms.
    const Case cases[] = {{2.0, 3.0}, {21.37, 5.0}, {41.0, 8.0}, {62.5, 5.0}, {0.0, 3.0}};
    for (const Case& c : cases) {
        const auto m = match(testaudio::excerpt(testaudio::episode(), c.startS, c.lengthS));
        ASSERT_TRUE(m.recognised) << "at " << c.startS << " s: " << m.reason;
        EXPECT_NEAR(m.endPositionMs, (c.startS + c.lengthS) * 1000, kMaxErrorMs)
            << "at " << c.startS;
    }
}

TEST_F(Matcher, NoisyReverberantExcerptsAreFound) {
    struct Case {
        double startS, lengthS, snrDb;
    };
    const Case cases[] = {{10.2, 5.0, 10.0}, {25.6, 5.0, 5.0}, {42.3, 8.0, 0.0}};
    for (const Case& c : cases) {
        auto capture = testaudio::excerpt(testaudio::episode(), c.startS, c.lengthS);
        // The room comes first, so the noise is not reverberated and its level is set against the
        // reverberant sound. Both steps keep the length, which leaves the expected end unchanged.
        capture = testaudio::withNoise(testaudio::withRoom(capture, 300, 3), c.snrDb, 4);
        const auto m = match(capture);
        ASSERT_TRUE(m.recognised) << "at " << c.startS << " s, " << c.snrDb << " dB: " << m.reason;
        EXPECT_NEAR(m.endPositionMs, (c.startS + c.lengthS) * 1000, kMaxErrorMs);
    }
}

// At 0 dB and below few landmark pairs survive whole; the peaks that do still place the capture.
TEST_F(Matcher, ExcerptsBuriedInNoiseAreFoundByTheirSurvivingPeaks) {
    struct Case {
        double startS, lengthS, snrDb;
    };
    // Both captures contain jingle: 15 to 20 s has four seconds of it and one of programme, and
    // 50.5 to 58.5 s ends with 3.5 s of it.
    const Case cases[] = {{15.0, 5.0, 0.0}, {50.5, 8.0, -5.0}};
    for (const Case& c : cases) {
        auto capture = testaudio::excerpt(testaudio::episode(), c.startS, c.lengthS);
        capture = testaudio::withNoise(testaudio::withRoom(capture, 300, 3), c.snrDb, 7);
        const auto m = match(capture);
        ASSERT_TRUE(m.recognised) << "at " << c.startS << " s, " << c.snrDb << " dB: " << m.reason;
        EXPECT_NEAR(m.endPositionMs, (c.startS + c.lengthS) * 1000, kMaxErrorMs);
    }
}

TEST_F(Matcher, CapturesAtAnotherRateOrSpeedAreFound) {
    const auto clip = testaudio::excerpt(testaudio::episode(), 60.0, 5.1);
    const auto faster = testaudio::withSpeed(clip, 1.02);  // 5.1 s of episode in 5 s
    const auto m = match(faster);
    ASSERT_TRUE(m.recognised) << m.reason;
    // The position is in episode time, not capture time: 60 s + 5.1 s, although the capture lasts
    // only 5 s.
    EXPECT_NEAR(m.endPositionMs, 65100, kMaxErrorMs);
    EXPECT_NEAR(m.speed, 1.02, 0.006);

    const auto at16k = engine::resampleAudio(testaudio::excerpt(testaudio::episode(), 5.0, 4.0),
                                             testaudio::kRate, 16000);
    // The rate must go with the samples: at the default 8000 these 4 s would be taken for 8 s at
    // half speed.
    const auto m16 = match(at16k, 16000);
    ASSERT_TRUE(m16.recognised) << m16.reason;
    EXPECT_NEAR(m16.endPositionMs, 9000, kMaxErrorMs);
}

TEST_F(Matcher, AudioFromElsewhereIsNotRecognised) {
    for (std::uint64_t seed : {77u, 78u}) {
        const auto m = match(testaudio::withNoise(testaudio::programme(5.0, seed), 10, seed));
        EXPECT_FALSE(m.recognised) << "seed " << seed << " placed at " << m.endPositionMs;
    }
    // 40000 zero samples are five seconds of silence; the next line covers an empty capture.
    EXPECT_FALSE(match(testaudio::Samples(40000, 0.0f)).recognised);
    EXPECT_FALSE(match({}).recognised);
}

TEST_F(Matcher, AnExcerptOfTheRecurringJingleAloneIsNotRecognised) {
    for (double at : testaudio::jingleStartsS()) {
        // Trimmed at both ends to stay inside the jingle: 15.3 to 18.7 s of the one from 15 to 19
        // s.
        const auto m = match(testaudio::excerpt(testaudio::episode(), at + 0.3, 3.4));
        EXPECT_FALSE(m.recognised) << "jingle at " << at << " s placed at " << m.endPositionMs;
        EXPECT_GT(m.score, 0) << "the jingle should match, just not in one place";
    }
}

TEST_F(Matcher, AJingleFollowedByTheProgrammeIsPlacedByTheProgramme) {
    // The capture runs from 36 to 44 s. Its jingle part fits three places; what follows 39 s
    // settles which.
    const double startS = testaudio::jingleStartsS()[1] + 1.0;  // 3 s of jingle, then 5 s
    const auto m = match(testaudio::excerpt(testaudio::episode(), startS, 8.0));
    ASSERT_TRUE(m.recognised) << m.reason;
    EXPECT_NEAR(m.endPositionMs, (startS + 8.0) * 1000, kMaxErrorMs);
}

}  // namespace
