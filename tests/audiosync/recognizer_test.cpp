// The recogniser on the device's virtual clock: it listens to a capture fed as if heard by
// the microphone, and hands its result only from poll(), with the position the broadcast
// has reached at that moment (capture end plus the time the analysis took).
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "engine/audio_sync.h"
#include "synthetic_audio.h"

namespace {

const engine::AudioFingerprint& episodeFingerprint() {
    static const engine::AudioFingerprint fp =
        engine::AudioFingerprint::fromSamples(testaudio::episode(), testaudio::kRate);
    return fp;
}

// A device's event loop in miniature: a virtual clock and the recogniser polled each frame.
struct Device {
    explicit Device(std::unique_ptr<engine::FeedCaptureSource> source, bool thread = true)
        : feed(source.get()) {
        engine::AudioSyncOptions options;
        options.analysisThread = thread;
        recognizer = std::make_unique<engine::AudioSyncRecognizer>(
            std::move(source), [this] { return now; }, options);
        recognizer->setFingerprint(episodeFingerprint());
        recognizer->onResult([this](const engine::AudioSyncResult& r) {
            EXPECT_EQ(std::this_thread::get_id(), eventThread) << "result off the event thread";
            results.push_back(r);
            deliveredAtMs = now;
        });
    }
    // Runs frames of 16 ms until a result or untilMs; each finished analysis is made to
    // have taken processingMs of device time before the next frame.
    void runUntilResult(double untilMs, double processingMs = 0) {
        while (results.empty() && now < untilMs) {
            now += 16;
            const auto attempts = recognizer->attemptsStarted();
            recognizer->poll();
            if (recognizer->attemptsStarted() != attempts && results.empty()) {
                // The attempt may already be over: wait for it either way.
                while (recognizer->analysing()) std::this_thread::yield();
                EXPECT_TRUE(results.empty()) << "a result arrived outside poll()";
                now += processingMs;
            }
        }
    }
    double now = 0;
    std::thread::id eventThread = std::this_thread::get_id();
    engine::FeedCaptureSource* feed;
    std::unique_ptr<engine::AudioSyncRecognizer> recognizer;
    std::vector<engine::AudioSyncResult> results;
    double deliveredAtMs = -1;
};

std::unique_ptr<engine::FeedCaptureSource> broadcastFrom(double startS, Device*& owner) {
    // The clock is the owner's; it is bound once the device exists.
    return std::make_unique<engine::FeedCaptureSource>(
        testaudio::excerpt(testaudio::episode(), startS, 60.0), testaudio::kRate,
        [&owner] { return owner ? owner->now : 0.0; });
}

TEST(AudioSyncRecognizer, DeliversTheBroadcastPositionAdvancedByTheProcessingTime) {
    Device* self = nullptr;
    Device device(broadcastFrom(30.0, self));
    self = &device;
    ASSERT_EQ(device.recognizer->start(25000), "");
    device.runUntilResult(25000, /*processingMs=*/350);
    ASSERT_EQ(device.results.size(), 1u);
    const auto& r = device.results[0];
    ASSERT_TRUE(r.recognised);
    // The broadcast is at 30 s + device time: the 350 ms of analysis are included.
    EXPECT_NEAR(r.positionMs, 30000 + device.deliveredAtMs, 25);
    EXPECT_GE(device.deliveredAtMs, 3000 + 350);
    EXPECT_FALSE(device.recognizer->running());
}

TEST(AudioSyncRecognizer, FirstAttemptComesAfterThreeSecondsOfAudio) {
    Device* self = nullptr;
    Device device(broadcastFrom(41.0, self), /*thread=*/false);
    self = &device;
    ASSERT_EQ(device.recognizer->start(25000), "");
    device.runUntilResult(25000);
    ASSERT_EQ(device.results.size(), 1u);
    ASSERT_TRUE(device.results[0].recognised);
    EXPECT_NEAR(device.deliveredAtMs, 3008, 16);
    EXPECT_NEAR(device.results[0].positionMs, 41000 + device.deliveredAtMs, 25);
}

TEST(AudioSyncRecognizer, KeepsListeningThroughTheJingleUntilTheProgrammeIsHeard) {
    Device* self = nullptr;
    const double jingleAt = testaudio::jingleStartsS()[0];
    Device device(broadcastFrom(jingleAt, self));  // four seconds of jingle first
    self = &device;
    ASSERT_EQ(device.recognizer->start(25000), "");
    device.runUntilResult(25000, 100);
    ASSERT_EQ(device.results.size(), 1u);
    ASSERT_TRUE(device.results[0].recognised);
    EXPECT_GT(device.deliveredAtMs, 4000);
    EXPECT_NEAR(device.results[0].positionMs, jingleAt * 1000 + device.deliveredAtMs, 25);
}

TEST(AudioSyncRecognizer, ReportsNotRecognisedOnceTheTimeRunsOut) {
    Device* self = nullptr;
    auto foreign = std::make_unique<engine::FeedCaptureSource>(
        testaudio::programme(10.0, 555), testaudio::kRate,
        [&self] { return self ? self->now : 0.0; }, /*loop=*/true);
    Device device(std::move(foreign));
    self = &device;
    ASSERT_EQ(device.recognizer->start(6000), "");
    device.runUntilResult(20000);
    ASSERT_EQ(device.results.size(), 1u);
    EXPECT_FALSE(device.results[0].recognised);
    EXPECT_GE(device.deliveredAtMs, 6000);
    EXPECT_LT(device.deliveredAtMs, 6000 + 16 + 1);
    device.runUntilResult(9000);
    EXPECT_EQ(device.results.size(), 1u) << "one recognition, one result";
}

TEST(AudioSyncRecognizer, StopEndsARecognitionWithoutAResult) {
    Device* self = nullptr;
    Device device(broadcastFrom(10.0, self));
    self = &device;
    ASSERT_EQ(device.recognizer->start(25000), "");
    device.runUntilResult(1500);
    device.recognizer->stop();
    device.recognizer->stop();  // harmless twice
    EXPECT_FALSE(device.recognizer->running());
    device.runUntilResult(30000);
    EXPECT_TRUE(device.results.empty());
}

TEST(AudioSyncRecognizer, TheResultHandlerMayStartTheNextRecognition) {
    Device* self = nullptr;
    Device device(broadcastFrom(12.0, self), /*thread=*/false);
    self = &device;
    int started = 0;
    device.recognizer->onResult([&](const engine::AudioSyncResult& r) {
        device.results.push_back(r);
        device.deliveredAtMs = device.now;
        if (++started == 1) {
            EXPECT_EQ(device.recognizer->start(25000), "");
        }
    });
    ASSERT_EQ(device.recognizer->start(25000), "");
    device.runUntilResult(25000);
    ASSERT_EQ(device.results.size(), 1u);
    EXPECT_TRUE(device.recognizer->running());
    device.results.clear();
    device.runUntilResult(50000);
    ASSERT_EQ(device.results.size(), 1u);
    EXPECT_TRUE(device.results[0].recognised);
    EXPECT_NEAR(device.results[0].positionMs, 12000 + device.deliveredAtMs, 25);
}

TEST(AudioSyncRecognizer, StartAndSetFingerprintReportTheirErrors) {
    double now = 0;
    auto source = std::make_unique<engine::FeedCaptureSource>(
        testaudio::programme(2, 1), testaudio::kRate, [&] { return now; });
    auto* feed = source.get();
    engine::AudioSyncRecognizer recognizer(std::move(source), [&] { return now; });
    EXPECT_NE(recognizer.start(1000).find("no fingerprint"), std::string::npos);
    EXPECT_NE(recognizer.setFingerprint("/nonexistent/episode.fpr").find("cannot open"),
              std::string::npos);
    recognizer.setFingerprint(episodeFingerprint());
    feed->failOpenWith("microphone access refused");
    EXPECT_EQ(recognizer.start(1000), "microphone access refused");
    EXPECT_FALSE(recognizer.running());
    feed->failOpenWith("");
    EXPECT_EQ(recognizer.start(1000), "");
    EXPECT_TRUE(recognizer.running());
}

TEST(SdlMicrophoneSource, WithoutACaptureDeviceOpenFailsWithAReason) {
    // The tests run with SDL's dummy audio driver, which has no microphone.
    engine::SdlMicrophoneSource mic;
    const std::string error = mic.open([](const float*, std::size_t) {});
    if (error.empty()) GTEST_SKIP() << "this machine has a capture device";
    EXPECT_TRUE(error.find("microphone") != std::string::npos ||
                error.find("capture") != std::string::npos)
        << error;
    mic.service();
    mic.close();
    mic.close();
}

}  // namespace
