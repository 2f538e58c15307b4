// bench_app_playalong EPISODE_DIR: the play-along in step with a television, on the headless
// phone's virtual clock with the real recogniser (the companion plugin's device module
// listening to a microphone that hears the television). EPISODE_DIR is the demo episode
// (script.json, episode.fpr, broadcast.wav, photos). The television plays the programme, and
// the phone goes through the welcome, the downloads and the first synchronisation as a
// player's does; then:
//  - every digit change of each answer countdown is compared with the television's
//    (countdown_offset_ms: the largest distance over the run, and its mean);
//  - an advertising break of unplanned length (3 minutes, other sound, no announcement from
//    the back-end) is inserted in round one: break_back_in_step_s is the time from the end of
//    the break to the app being in step again;
//  - the app is suspended for 30 s while the television plays on, and resumed in the middle
//    of a question: resume_back_in_step_s is the time from the resume to the app being in
//    step with the answer screen of the moment up;
//  - the television itself is paused for 30 s in round two (a time-shifted programme):
//    tv_pause_back_in_step_s is the time from the end of the pause to the app in step.
// For information: break_noticed_after_s, how long the app plays on before it opens the
// break's screen (only its background re-checks can tell an unannounced break).
// "In step": the app's broadcast clock within 100 ms of the television's position, on a
// screen of the programme (not the break's or the synchronisation's). Output: one
// "name value" line per figure (run.sh prints them beside their goals), then details.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_capture.h"
#include "engine/audio_sync.h"
#include "engine/headless.h"
#include "playalong/sync_manager.h"
#include "shell/app.h"
#include "shell/app_modules.h"

namespace {

namespace fs = std::filesystem;
using engine::Json;

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kInStepMs = 100;
constexpr double kBreakMs = 180000;
constexpr double kSuspendMs = 30000;
constexpr const char* kBase = "http://127.0.0.1:8480/";

double msOf(const std::string& timecode, double fps) {
    int h = 0, m = 0, s = 0, f = 0;
    std::sscanf(timecode.c_str(), "%d:%d:%d.%d", &h, &m, &s, &f);
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + f * 1000.0 / fps;
}

// The television: the programme from a position, or a break of other sound (the programme
// played backwards, which the fingerprint does not hold), along the phone's clock.
class Television {
  public:
    Television(std::vector<float> programme, int rateHz)
        : programme_(std::move(programme)), rateHz_(rateHz) {}
    /// From `atMs` (phone clock) on, the programme plays from `positionMs`.
    void play(double atMs, double positionMs) { segments_.push_back({atMs, positionMs, true}); }
    /// From `atMs` on, the television is paused: silence, the programme stands still.
    void pause(double atMs) { segments_.push_back({atMs, 0, false, true}); }
    /// From `atMs` on, a break (the programme stands still).
    void advertise(double atMs) { segments_.push_back({atMs, 0, false}); }
    /// The programme's position at `atMs`, none during a break.
    std::optional<double> positionAt(double atMs) const {
        const Segment* s = segmentAt(atMs);
        if (!s || !s->programme) return std::nullopt;
        return s->positionMs + (atMs - s->atMs);
    }
    /// The phone time at which the programme reaches `positionMs` in the segment in play at
    /// `nearMs` (the countdown's digits are compared within one segment).
    std::optional<double> whenAt(double positionMs, double nearMs) const {
        const Segment* s = segmentAt(nearMs);
        if (!s || !s->programme) return std::nullopt;
        return s->atMs + (positionMs - s->positionMs);
    }
    float sample(long long index) const {
        const double atMs = static_cast<double>(index) * 1000.0 / rateHz_;
        const Segment* s = segmentAt(atMs);
        if (!s) return 0;
        const auto n = static_cast<long long>(programme_.size());
        const long long offset =
            static_cast<long long>(std::llround((atMs - s->atMs) * rateHz_ / 1000.0));
        if (s->silent) return 0;
        if (!s->programme) return 0.7f * programme_[static_cast<std::size_t>(n - 1 - offset % n)];
        const long long at =
            static_cast<long long>(std::llround(s->positionMs * rateHz_ / 1000.0)) + offset;
        return at >= 0 && at < n ? programme_[static_cast<std::size_t>(at)] : 0.0f;
    }
    int rateHz() const { return rateHz_; }

  private:
    struct Segment {
        double atMs, positionMs;
        bool programme;
        bool silent = false;
    };
    const Segment* segmentAt(double atMs) const {
        const Segment* found = nullptr;
        for (const Segment& s : segments_)
            if (s.atMs <= atMs) found = &s;
        return found;
    }
    std::vector<float> programme_;
    int rateHz_;
    std::vector<Segment> segments_;
};

// The phone's microphone in the room of the television.
class TelevisionMicrophone : public engine::AudioCaptureSource {
  public:
    TelevisionMicrophone(const Television& tv, std::function<double()> nowMs)
        : tv_(tv), nowMs_(std::move(nowMs)) {}
    std::string open(Sink sink) override {
        sink_ = std::move(sink);
        next_ = due();
        return "";
    }
    void close() override { sink_ = nullptr; }
    void service() override {
        if (!sink_) return;
        const long long until = due();
        buffer_.clear();
        for (long long i = next_; i < until; ++i) buffer_.push_back(tv_.sample(i));
        next_ = until;
        sink_(buffer_.data(), buffer_.size());
    }
    int sampleRateHz() const override { return tv_.rateHz(); }

  private:
    long long due() const {
        return static_cast<long long>(std::floor(nowMs_() * tv_.rateHz() / 1000.0));
    }
    const Television& tv_;
    std::function<double()> nowMs_;
    Sink sink_;
    long long next_ = 0;
    std::vector<float> buffer_;
};

Json backendFixture(const fs::path& episode, const Json& script) {
    Json photos = Json::array();
    Json fixture = Json::object();
    if (script.contains("stage")) {
        for (const auto& section : script["stage"]["section"]) {
            const auto p = section.find("presentation");
            if (p == section.end() || !p->contains("photo")) continue;
            const std::string name = (*p)["photo"];
            const fs::path file = episode / "photos" / name;
            if (!fs::exists(file)) continue;
            bool listed = false;
            for (const auto& e : photos) listed = listed || e["filename"] == name;
            if (listed) continue;
            photos.push_back({{"url", std::string("{base}episodes/1/photos/") + name},
                              {"filename", name},
                              {"filesize", static_cast<std::int64_t>(fs::file_size(file))}});
            fixture["GET episodes/1/photos/" + name] = Json::array({{{"file", "photos/" + name}}});
        }
    }
    const auto size = [&](const char* name) {
        return static_cast<std::int64_t>(fs::file_size(episode / name));
    };
    Json data = {
        {"message", "L'émission a commencé ! Touchez ici pour jouer."},
        {"start", true},
        {"onAir", true},
        {"idEpisode", 1},
        {"rank", 0},
        {"score", 0},
        {"bets", Json::array()},
        {"fingerprint",
         {{"url", "{base}episodes/1/fingerprint.fpr"}, {"filesize", size("episode.fpr")}}},
        {"script", {{"url", "{base}episodes/1/script.json"}, {"filesize", size("script.json")}}},
        {"photos", photos}};
    fixture["GET api/playAlong/data/7"] =
        Json::array({{{"status", 200}, {"body", {{"error", "OK"}, {"data", data}}}}});
    fixture["GET episodes/1/fingerprint.fpr"] = Json::array({{{"file", "episode.fpr"}}});
    fixture["GET episodes/1/script.json"] = Json::array({{{"file", "script.json"}}});
    // No break is ever announced ("startSync": the programme is on): the one of this run is
    // of unplanned length and unannounced, only the microphone can tell.
    fixture["GET api/playAlong/endOfAds"] = Json::array(
        {{{"status", 200}, {"body", {{"error", "OK"}, {"data", {{"startSync", true}}}}}}});
    fixture["POST api/playAlong/choice"] =
        Json::array({{{"status", 200}, {"body", {{"error", "OK"}, {"data", {{"rank", 1}}}}}}});
    fixture["POST api/playAlong/rank"] =
        Json::array({{{"status", 200}, {"body", {{"error", "OK"}, {"data", {{"rank", 1}}}}}}});
    fixture["POST api/score"] = Json::array({{{"status", 200}, {"body", {{"error", "OK"}}}}});
    return fixture;
}

struct Phone {
    Phone(const fs::path& episode, const Json& script, const Television& tv) {
        httpLog.setMinLevel(std::getenv("QZ_BENCH_LOG") ? engine::LogLevel::Info
                                                        : engine::LogLevel::Error);
        engine::HeadlessOptions options;
        options.seed = 3;
        options.http = std::make_unique<engine::FakeHttp>(
            kBase, backendFixture(episode, script), episode.string() + "/",
            [this] { return device ? device->clock().sinceLaunchMs() : 0.0; }, httpLog);
        device = std::make_unique<engine::HeadlessDevice>(engine::DeviceProfile::named("iphone4"),
                                                          std::move(options));
        device->log().setMinLevel(std::getenv("QZ_BENCH_LOG") ? engine::LogLevel::Info
                                                              : engine::LogLevel::Error);
        device->setMicrophoneFactory([this, &tv] {
            return std::make_unique<TelevisionMicrophone>(
                tv, [this] { return device->loop().sinceLaunchMs(); });
        });
        device->store().set(
            "user",
            Json{{"isConnected", true}, {"id", 7}, {"name", "Ana Lopes"}, {"nickname", "ana"}});
        app = std::make_unique<quiz::App>(*device, quiz::Config{});
        app->start();
    }
    ~Phone() {
        app.reset();
        device.reset();
    }
    double now() const { return device->loop().sinceLaunchMs(); }
    void frame() {
        const double next = (std::floor(now() / kFrameMs + 1e-9) + 1) * kFrameMs;
        device->advance(next - now());
    }
    std::string scene() const { return device->scenes().currentSceneName(); }
    engine::DisplayObject* byId(const std::string& id) {
        auto found = device->stage().findVisibleById(id);
        return found.empty() ? nullptr : found.front();
    }

    engine::Log httpLog;
    std::unique_ptr<engine::HeadlessDevice> device;
    std::unique_ptr<quiz::App> app;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app_playalong EPISODE_DIR (the demo episode)\n");
        return 2;
    }
    const fs::path episode = fs::absolute(argv[1]);
    Json script;
    {
        std::ifstream in(episode / "script.json");
        script = Json::parse(in, nullptr, false);
    }
    std::vector<float> samples;
    int rate = 0;
    if (script.is_discarded() || !script.contains("stage") ||
        !engine::readAudioFileMono((episode / "broadcast.wav").string(), samples, rate).empty()) {
        std::fprintf(stderr, "bench_app_playalong: %s is not a demo episode folder\n", argv[1]);
        return 2;
    }
    const double fps = script.value("videoFramePerSecond", 25.0);
    const Json& sections = script["stage"]["section"];
    auto at = [&](std::size_t section, const char* key) {
        return msOf(sections[section][key].get<std::string>(), fps);
    };
    if (sections.size() < 10) {
        std::fprintf(stderr, "bench_app_playalong: the episode has too few questions\n");
        return 2;
    }

    Television tv(samples, rate);
    // The programme is on from 20 s before the first presentation when the phone starts.
    tv.play(0, at(0, "displayPresentation") - 20000);
    Phone phone(episode, script, tv);
    std::vector<std::string> notes;

    auto inStep = [&] {
        const auto position = tv.positionAt(phone.now());
        const std::string scene = phone.scene();
        if (!position || !phone.app->syncManager->isSynced || scene == "scene_ads" ||
            scene == "scene_sync")
            return false;
        phone.app->syncManager->updateCurrentMilliseconds();
        return std::abs(phone.app->syncManager->currentMilliseconds - *position) <= kInStepMs;
    };

    // Countdown digits: each change after the first seen, compared with the television's.
    std::vector<double> offsets;
    std::string lastLabel;
    const engine::Text* lastCountdown = nullptr;
    auto watchCountdown = [&] {
        auto* label = dynamic_cast<engine::Text*>(phone.byId("countdown"));
        const auto& q = phone.app->syncManager->currentQuestion;
        if (!label || !q || phone.scene() != "scene_answer_question_playalong") return;
        const std::string text = label->text();
        if (label != lastCountdown) {  // a new screen: its first digit is no change
            lastCountdown = label;
            lastLabel = text;
            return;
        }
        if (text == lastLabel) return;
        lastLabel = text;
        const int remaining = std::atoi(text.c_str());
        if (remaining <= 0 || remaining >= 10) return;
        const Json* section = phone.app->syncManager->currentSection();
        if (!section || !section->contains("displayChrono")) return;
        const double chrono = msOf((*section)["displayChrono"].get<std::string>(), fps);
        const auto tvMoment = tv.whenAt(chrono + (10 - remaining) * 1000.0, phone.now());
        if (tvMoment) {
            offsets.push_back(phone.now() - *tvMoment);
            if (std::getenv("QZ_BENCH_LOG"))
                std::fprintf(stderr, "question %d digit %d: %+.1f ms\n", *q, remaining,
                             offsets.back());
        }
    };
    auto runUntil = [&](double untilMs, const std::function<bool()>& done) {
        while (phone.now() < untilMs) {
            phone.frame();
            watchCountdown();
            if (done && done()) return true;
        }
        return false;
    };

    // The welcome, the downloads and the first synchronisation.
    runUntil(4500, nullptr);
    phone.app->utils->goTo("scene_new_playalong_game");
    engine::DisplayObject* block = nullptr;
    runUntil(phone.now() + 5000, [&] {
        block = phone.byId("playalongStatus");
        return block && block->alpha == 1;
    });
    if (!block || !phone.device->tap(*block)) {
        std::fprintf(stderr, "bench_app_playalong: the welcome's status block never opened\n");
        return 1;
    }
    const double tapMs = phone.now();
    if (!runUntil(tapMs + 60000, inStep)) {
        std::fprintf(stderr,
                     "bench_app_playalong: never in step after the first synchronisation (on %s)\n",
                     phone.scene().c_str());
        return 1;
    }
    const double firstSyncS = (phone.now() - tapMs) / 1000;

    // Questions 1 to 3 in step; the break of unplanned length in the interlude after
    // question 3 (10 s after its reveal), then the programme goes on where it stopped.
    auto phoneTimeOf = [&](double positionMs) { return *tv.whenAt(positionMs, phone.now()); };
    const double breakPosition = at(2, "displayResults") + 10000;
    const double breakFrom = phoneTimeOf(breakPosition);
    runUntil(breakFrom, nullptr);
    tv.advertise(breakFrom);
    const double breakEnd = breakFrom + kBreakMs;
    tv.play(breakEnd, breakPosition);
    // How long the app plays on before it opens the break's screen (for information: no
    // announcement, only two re-checks that hear nothing tell it).
    double noticedS = -1;
    runUntil(breakEnd, [&] {
        if (noticedS < 0 && phone.scene() == "scene_ads")
            noticedS = (phone.now() - breakFrom) / 1000;
        return false;
    });
    const bool breakBack = runUntil(breakEnd + 60000, inStep);
    const double breakBackS = breakBack ? (phone.now() - breakEnd) / 1000 : -1;
    notes.push_back("break: 3 min from position " + std::to_string(breakPosition / 1000) +
                    " s; on " + phone.scene() + " when back in step");

    // A suspension of 30 s ending 3 s into question 5's countdown (4 s after its answers).
    const double chrono5 = at(4, "displayPropositions") + 4000 + 3000;
    const double resumeFrom = phoneTimeOf(chrono5);
    runUntil(resumeFrom - kSuspendMs, nullptr);
    phone.device->suspend();
    phone.device->advance(kSuspendMs);
    phone.device->resume();
    const double resumedMs = phone.now();
    const bool resumeBack = runUntil(resumedMs + 60000, [&] {
        return inStep() && phone.scene() == "scene_answer_question_playalong";
    });
    const double resumeBackS = resumeBack ? (phone.now() - resumedMs) / 1000 : -1;
    // The television paused for 30 s (a time-shifted programme) 5 s before question 8's
    // answers, in round two, then played on from where it stood.
    const double pausePosition = at(7, "displayPropositions") - 5000;
    const double pauseFrom = phoneTimeOf(pausePosition);
    runUntil(pauseFrom, nullptr);
    tv.pause(pauseFrom);
    const double pauseEnd = pauseFrom + kSuspendMs;
    tv.play(pauseEnd, pausePosition);
    runUntil(pauseEnd, nullptr);
    const bool pauseBack = runUntil(pauseEnd + 60000, inStep);
    const double pauseBackS = pauseBack ? (phone.now() - pauseEnd) / 1000 : -1;
    notes.push_back("television paused: on " + phone.scene() + " when back in step");

    // On to the end of round two, every countdown compared.
    runUntil(phoneTimeOf(at(9, "nextStep")), nullptr);

    double worst = 0, sum = 0;
    for (double o : offsets) {
        worst = std::max(worst, std::abs(o));
        sum += o;
    }
    if (offsets.empty())
        std::printf("countdown_offset_ms none\n");
    else
        std::printf("countdown_offset_ms %.1f\n", worst);
    std::printf("countdown_mean_offset_ms %.1f\n", offsets.empty() ? 0.0 : sum / offsets.size());
    std::printf("countdown_digits %zu\n", offsets.size());
    std::printf("broadcast_frame_ms %.1f\n", 1000.0 / fps);
    std::printf("first_sync_s %.2f\n", firstSyncS);
    // "never": not back in step within a minute (not a number: the goal is not met).
    auto seconds = [](bool back, double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", s);
        return back ? std::string(text) : std::string("never");
    };
    std::printf("break_back_in_step_s %s\n", seconds(breakBack, breakBackS).c_str());
    std::printf("resume_back_in_step_s %s\n", seconds(resumeBack, resumeBackS).c_str());
    std::printf("tv_pause_back_in_step_s %s\n", seconds(pauseBack, pauseBackS).c_str());
    if (noticedS >= 0)
        std::printf("break_noticed_after_s %.2f\n", noticedS);
    else
        std::printf("break_noticed_after_s never\n");
    for (const std::string& n : notes) std::printf("# %s\n", n.c_str());
    return 0;
}
