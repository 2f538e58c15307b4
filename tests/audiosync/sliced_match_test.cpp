// A match spread over many small steps (the page without threads does a few milliseconds of
// it per frame) must find exactly what the whole match finds: the same peaks, the same
// position, score and verdict; and the recogniser fed that way delivers the same broadcast
// position, only some frames later.
#include <gtest/gtest.h>

#include "../../engine/audiosync/analysis.h"
#include "engine/audio_sync.h"
#include "synthetic_audio.h"

namespace {

const engine::AudioFingerprint& episodeFingerprint() {
    static const engine::AudioFingerprint fp =
        engine::AudioFingerprint::fromSamples(testaudio::episode(), testaudio::kRate);
    return fp;
}

bool samePeaks(const std::vector<engine::audiosync::Peak>& a,
               const std::vector<engine::audiosync::Peak>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].frame != b[i].frame || a[i].bin != b[i].bin || a[i].strength != b[i].strength)
            return false;
    return true;
}

TEST(SlicedMatch, PickingsSharingOneSpectrogramFindThePeaksEachPickingFindsAlone) {
    using namespace engine::audiosync;
    // 40 s spans two chunks of the finder, so the chunk margins are crossed too.
    const auto capture =
        testaudio::withNoise(testaudio::excerpt(testaudio::episode(), 3, 40), 5, 9);
    std::vector<Peak> pooled;
    for (const PeakPicking& picking : queryPickings()) {
        const std::vector<Peak> alone = findPeaks(capture, picking);
        ASSERT_FALSE(alone.empty());
        pooled.insert(pooled.end(), alone.begin(), alone.end());
    }
    std::sort(pooled.begin(), pooled.end(), [](const Peak& a, const Peak& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
    });
    pooled.erase(std::unique(pooled.begin(), pooled.end(),
                             [](const Peak& a, const Peak& b) {
                                 return a.frame == b.frame && a.bin == b.bin;
                             }),
                 pooled.end());
    EXPECT_TRUE(samePeaks(findQueryPeaks(capture), pooled));
}

TEST(SlicedMatch, StepByStepGivesWhatTheWholeMatchGives) {
    struct Case {
        const char* what;
        testaudio::Samples capture;
    };
    const auto& ep = testaudio::episode();
    const Case cases[] = {
        {"clean 5 s", testaudio::excerpt(ep, 21.37, 5.0)},
        {"noisy room 8 s",
         testaudio::withNoise(testaudio::withRoom(testaudio::excerpt(ep, 42.3, 8.0), 300, 3), 0,
                              4)},
        {"2 % faster", testaudio::withSpeed(testaudio::excerpt(ep, 60.0, 5.1), 1.02)},
        {"the jingle alone", testaudio::excerpt(ep, testaudio::jingleStartsS()[1] + 0.2, 3.5)},
        {"elsewhere", testaudio::programme(5.0, 99)},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        const engine::AudioMatch whole =
            engine::AudioMatcher(episodeFingerprint()).match(c.capture, testaudio::kRate);
        engine::AudioMatchJob job(episodeFingerprint(), {}, c.capture, testaudio::kRate);
        std::size_t steps = 0;
        while (!job.step()) {
            ASSERT_LT(++steps, 10000u) << c.what;
        }
        ASSERT_TRUE(job.done());
        const engine::AudioMatch& sliced = job.result();
        EXPECT_EQ(sliced.recognised, whole.recognised) << c.what;
        EXPECT_EQ(sliced.endPositionMs, whole.endPositionMs) << c.what;
        EXPECT_EQ(sliced.score, whole.score) << c.what;
        EXPECT_EQ(sliced.runnerUpScore, whole.runnerUpScore) << c.what;
        EXPECT_EQ(sliced.speed, whole.speed) << c.what;
        EXPECT_EQ(sliced.reason, whole.reason) << c.what;
        // Audio to analyse is cut into many steps; nothing to analyse takes none.
        if (!c.capture.empty()) {
            EXPECT_GE(job.stepsTaken(), 10u) << c.what;
        }
        EXPECT_TRUE(job.step()) << "a finished job stays finished";
    }
}

// The recogniser on a virtual clock, polled every 16 ms frame, its match whole in one poll
// or one step per poll.
struct Listener {
    explicit Listener(bool inSlices) {
        engine::AudioSyncOptions options;
        options.analysisThread = false;
        options.analysisInSlices = inSlices;
        options.analysisSliceMs = 0;  // exactly one step per poll
        auto source = std::make_unique<engine::FeedCaptureSource>(
            testaudio::excerpt(testaudio::episode(), 30.0, 40.0), testaudio::kRate,
            [this] { return now; });
        recognizer = std::make_unique<engine::AudioSyncRecognizer>(
            std::move(source), [this] { return now; }, options);
        recognizer->setFingerprint(episodeFingerprint());
        recognizer->onResult([this](const engine::AudioSyncResult& r) {
            result = r;
            deliveredAtMs = now;
        });
    }
    void run(double untilMs) {
        while (!result && now < untilMs) {
            now += 16;
            recognizer->poll();
            if (recognizer->analysing()) ++pollsAnalysing;
        }
    }
    double now = 0;
    std::unique_ptr<engine::AudioSyncRecognizer> recognizer;
    std::optional<engine::AudioSyncResult> result;
    double deliveredAtMs = -1;
    int pollsAnalysing = 0;
};

TEST(SlicedMatch, TheRecogniserInSlicesDeliversTheSamePositionSomeFramesLater) {
    Listener whole(false), sliced(true);
    ASSERT_EQ(whole.recognizer->start(20000), "");
    ASSERT_EQ(sliced.recognizer->start(20000), "");
    whole.run(20000);
    sliced.run(20000);
    ASSERT_TRUE(whole.result && whole.result->recognised);
    ASSERT_TRUE(sliced.result && sliced.result->recognised);
    EXPECT_EQ(whole.pollsAnalysing, 0);
    EXPECT_GE(sliced.pollsAnalysing, 10) << "the match was not spread over the frames";
    EXPECT_GT(sliced.deliveredAtMs, whole.deliveredAtMs);
    // Both report where the broadcast stands when they deliver: 30 s + the clock.
    EXPECT_NEAR(whole.result->positionMs, 30000 + whole.deliveredAtMs, 25);
    EXPECT_NEAR(sliced.result->positionMs - sliced.deliveredAtMs,
                whole.result->positionMs - whole.deliveredAtMs, 1e-6);
}

TEST(SlicedMatch, StoppingDropsTheMatchUnderWay) {
    Listener sliced(true);
    ASSERT_EQ(sliced.recognizer->start(20000), "");
    while (!sliced.recognizer->analysing() && sliced.now < 10000) {
        sliced.now += 16;
        sliced.recognizer->poll();
    }
    ASSERT_TRUE(sliced.recognizer->analysing());
    sliced.recognizer->stop();
    EXPECT_FALSE(sliced.recognizer->analysing());
    for (int i = 0; i < 200; ++i) {
        sliced.now += 16;
        sliced.recognizer->poll();
    }
    EXPECT_FALSE(sliced.result) << "a stopped recognition delivered a result";
    // It listens again from the start.
    ASSERT_EQ(sliced.recognizer->start(20000), "");
    sliced.run(sliced.now + 20000);
    ASSERT_TRUE(sliced.result && sliced.result->recognised);
}

}  // namespace
