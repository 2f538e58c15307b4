// The companion plugin's device module on a headless phone: the microphone is a recording of
// the broadcast fed as if heard, the fingerprint file is made from a small synthesised
// episode, and "syncEvent" carries the position the broadcast has reached when it is raised.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>

#include "engine/audio_sync.h"
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

constexpr int kRateHz = 8000;
// At 8000 samples a second this is a tolerance of 200 samples.
constexpr double kMaxErrorMs = 25;

// Speech-like programme: voiced syllables with gliding pitch and two formants, short gaps.
std::vector<float> programme(double seconds, std::uint64_t seed) {
    // The fixed seed makes every run hear the same samples. Each draw below takes the next number
    // of the sequence, so adding or reordering draws changes the whole programme.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<float> out;
    const auto total = static_cast<std::size_t>(seconds * kRateHz);
    double phase = 0;
    while (out.size() < total) {
        // Between 0.08 and 0.33 s, that is 640 to 2640 samples.
        const int len = static_cast<int>((0.08 + 0.25 * u(rng)) * kRateHz);
        const double f0a = 90 + 220 * u(rng), f0b = f0a * (0.8 + 0.4 * u(rng));
        const double formant1 = 300 + 700 * u(rng), formant2 = 900 + 2000 * u(rng);
        const double amp = 0.2 + 0.8 * u(rng);
        for (int i = 0; i < len && out.size() < total; ++i) {
            const double t = static_cast<double>(i) / len, f0 = f0a + (f0b - f0a) * t;
            // The phase is accumulated, not computed from t, and runs on from one syllable to the
            // next, so a gliding pitch causes no jumps in the wave.
            phase += 2 * std::numbers::pi * f0 / kRateHz;
            double v = 0;
            // Harmonics stop at 3800 Hz, below the 4000 Hz that a rate of 8000 can carry; for a
            // pitch of 100 Hz that means h from 1 to 37.
            for (int h = 1; h * f0 < 3800; ++h) {
                const double f = h * f0;
                // Each harmonic is weighted by its distance from the two formants, and the 0.02
                // keeps those far from both faintly present.
                v += (std::exp(-std::pow((f - formant1) / 200, 2)) +
                      0.6 * std::exp(-std::pow((f - formant2) / 300, 2)) + 0.02) *
                     std::sin(h * phase);
            }
            // The half sine starts at zero and falls back towards it, so a syllable joins the
            // silence around it without a click.
            out.push_back(static_cast<float>(0.1 * amp * std::sin(std::numbers::pi * t) * v));
        }
        // A gap lasts 80 to 1040 samples, or 10 to 130 ms.
        out.insert(out.end(), static_cast<std::size_t>(0.01 * kRateHz + 0.12 * kRateHz * u(rng)),
                   0.0f);
    }
    // The last gap can run past the requested length, so the surplus is cut off.
    out.resize(total);
    return out;
}

// Built on first use and then shared: 30 s, or 240000 samples. The fingerprint file and every
// excerpt come from these same samples, so a time in an excerpt is a time in the episode.
const std::vector<float>& episode() {
    static const std::vector<float> e = programme(30.0, 11);
    return e;
}

std::vector<float> excerpt(double startS, double lengthS) {
    const auto a = static_cast<std::size_t>(startS * kRateHz);
    // Only the end is limited to the episode's length; startS itself must lie within the 30 s, or
    // the range would be invalid.
    const auto b = std::min(episode().size(), a + static_cast<std::size_t>(lengthS * kRateHz));
    return {episode().begin() + static_cast<long>(a), episode().begin() + static_cast<long>(b)};
}

// The episode's fingerprint file, written once for the whole suite.
const std::string& fingerprintFile() {
    // The process id in the name keeps test processes running side by side from writing the same
    // file.
    static const std::string path = [] {
        const std::string p = (std::filesystem::path(::testing::TempDir()) /
                               ("qz-playalong-episode-" + std::to_string(::getpid()) + ".fpr"))
                                  .string();
        // save() is expected to return an empty string on success.
        const std::string error = engine::AudioFingerprint::fromSamples(episode(), kRateHz).save(p);
        EXPECT_EQ(error, "");
        return p;
    }();
    return path;
}

struct SyncEvent {
    engine::Json payload;
    double raisedAtMs;
};

// A started app whose microphone hears `heard` from the moment a recognition first opens it.
class PluginPhone : public ShellPhone {
  public:
    // Without a recording no microphone factory is set, which is how the tests get a phone without
    // a microphone. The factory is installed before the app starts.
    explicit PluginPhone(std::optional<std::vector<float>> heard) {
        if (heard)
            device.setMicrophoneFactory([this, samples = std::move(*heard)] {
                engine::EventLoop& loop = device.loop();
                // The source takes its time from the device's clock, so the recording plays in
                // simulated time. The lambda keeps its own copy of the samples, so the factory can
                // be called again.
                return std::make_unique<engine::FeedCaptureSource>(
                    samples, kRateHz, [&loop] { return loop.sinceLaunchMs(); });
            });
        startSettled();
        device.system().addEventListener("syncEvent", [this](const engine::Json& e) {
            EXPECT_EQ(std::this_thread::get_id(), eventThread) << "raised off the event thread";
            events.push_back({e, device.loop().sinceLaunchMs()});
        });
    }
    NativePlugin& plugin() { return *app->nativePlugin; }
    // Runs frames until an event arrives or ms have passed.
    void advanceUntilEvent(double ms) {
        // The limit counts device time, checked in steps of 50 ms, so the wait can overrun by less
        // than one step. An event already received ends it at once.
        const double until = device.loop().sinceLaunchMs() + ms;
        while (events.empty() && device.loop().sinceLaunchMs() < until) device.advance(50);
    }
    double now() { return device.loop().sinceLaunchMs(); }

    // Initialised before the constructor's body runs, so it names the thread that builds the
    // phone, the one on which the listener expects its events.
    std::thread::id eventThread = std::this_thread::get_id();
    std::vector<SyncEvent> events;
};

TEST(PlayalongDevicePlugin, RaisesTheBroadcastPositionReachedWhenTheEventIsRaised) {
    for (double startS : {6.0, 17.5}) {
        PluginPhone phone(excerpt(startS, 12.0));
        phone.plugin().setFingerprint(fingerprintFile());
        const double syncedAtMs = phone.now();  // the television is heard from here on
        phone.plugin().sync();
        phone.advanceUntilEvent(20000);
        ASSERT_EQ(phone.events.size(), 1u) << "from " << startS << " s";
        const SyncEvent& e = phone.events[0];
        ASSERT_TRUE(e.payload.contains("timestamp")) << "from " << startS << " s";
        // The position has to include the listening time: if a recording from 6 s is recognised
        // 3000 ms after sync(), about 9000 must be reported, not 6000.
        const double broadcastMs = startS * 1000 + (e.raisedAtMs - syncedAtMs);
        EXPECT_NEAR(e.payload["timestamp"].get<double>(), broadcastMs, kMaxErrorMs);
        EXPECT_GE(e.raisedAtMs - syncedAtMs, 3000) << "at least 3 s are heard first";
        // Runs far beyond the 12 s recording, so a second recognition would have time to raise its
        // event.
        phone.device.advance(30000);
        EXPECT_EQ(phone.events.size(), 1u) << "one recognition, one event";
    }
}

TEST(PlayalongDevicePlugin, ReportsNoPositionForAudioThatIsNotInTheEpisode) {
    PluginPhone phone(programme(6.0, 999));  // another programme, then silence
    phone.plugin().setFingerprint(fingerprintFile());
    // The limit of 60 s is longer than the 30 s waited below, so the watchdog cannot end the
    // recognition before it reports.
    phone.plugin().sync(60000);
    phone.advanceUntilEvent(30000);
    ASSERT_EQ(phone.events.size(), 1u);
    // A failed recognition still raises an event; the missing timestamp is what marks it.
    EXPECT_FALSE(phone.events[0].payload.contains("timestamp"));
}

TEST(PlayalongDevicePlugin, StopOrTheWatchdogEndsTheRecognitionWithoutAnEvent) {
    {
        PluginPhone phone(excerpt(10.0, 20.0));
        phone.plugin().setFingerprint(fingerprintFile());
        phone.plugin().sync();
        // Stops before 3 s have been heard, so no position can have been raised yet.
        phone.device.advance(1500);
        phone.plugin().stop();
        phone.device.advance(30000);
        EXPECT_TRUE(phone.events.empty());
    }
    {
        PluginPhone phone(excerpt(10.0, 20.0));
        phone.plugin().setFingerprint(fingerprintFile());
        phone.plugin().sync(2000);  // runs out before the first attempt, at 3 s of audio
        phone.device.advance(30000);
        EXPECT_TRUE(phone.events.empty());
    }
}

TEST(PlayalongDevicePlugin, WithoutAUsableFingerprintOrMicrophoneReportsNothingRecognised) {
    const std::string unreadable = (std::filesystem::path(::testing::TempDir()) /
                                    ("qz-not-a-fingerprint-" + std::to_string(::getpid()) + ".fpr"))
                                       .string();
    { std::ofstream(unreadable) << "not a fingerprint"; }
    struct Case {
        const char* what;
        bool microphone;
        // The order counts: a missing file set after a good one must leave nothing usable, so the
        // earlier fingerprint may not linger.
        std::vector<std::string> fingerprints;  // set in this order
    };
    const Case cases[] = {
        {"no fingerprint set", true, {}},
        {"a file that is not a fingerprint", true, {unreadable}},
        {"a missing file after a good one", true, {fingerprintFile(), "/nonexistent/e.fpr"}},
        {"no microphone", false, {fingerprintFile()}},
    };
    // Each case gets a phone of its own, so no fingerprint or event carries over.
    for (const Case& c : cases) {
        PluginPhone phone(c.microphone ? std::optional(excerpt(5.0, 20.0)) : std::nullopt);
        for (const std::string& path : c.fingerprints) phone.plugin().setFingerprint(path);
        const double syncedAtMs = phone.now();
        phone.plugin().sync();
        phone.advanceUntilEvent(20000);
        ASSERT_EQ(phone.events.size(), 1u) << c.what;
        EXPECT_FALSE(phone.events[0].payload.contains("timestamp")) << c.what;
        // A bound of 100 ms is far below the 3 s a real attempt needs, so the answer must come
        // without listening first.
        EXPECT_LT(phone.events[0].raisedAtMs - syncedAtMs, 100) << c.what << ": at once";
    }
    std::filesystem::remove(unreadable);
}

TEST(PlayalongDevicePlugin, LogsAFingerprintFileItCannotRead) {
    PluginPhone phone(excerpt(5.0, 20.0));
    phone.plugin().setFingerprint("/nonexistent/episode.fpr");
    bool logged = false;
    // The path may stand anywhere in any logged line. No sync() is called, so setting the
    // fingerprint must be enough to log it.
    for (const std::string& line : phone.logged)
        logged |= line.find("/nonexistent/episode.fpr") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace quiz::shelltest
