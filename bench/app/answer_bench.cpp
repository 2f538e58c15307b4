// Cost of one frame of the answer screen while its countdown runs, measured twice:
//  - logic only: the app's per-frame work (countdown label and bar from the wall clock, the
//    50/50's and rows' tweens) plus the engine's frame (network poll, tweens, scenes,
//    listeners) on the headless device, without drawing. "budget ratio" is the 16.7 ms frame
//    budget divided by that cost (goal >= 200);
//  - drawn: the same frame and then the whole screen drawn in software at the phone's
//    640 x 960 pixels, as a window does every frame (goal < 4 ms).
// Each figure is printed beside its goal with the verdict and the load average.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "engine/headless.h"
#include "shell/app.h"
#include "shell/app_modules.h"

namespace {

constexpr double kBudgetSeconds = 0.0167;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr const char* kBase = "http://127.0.0.1:8480/";
// The countdown starts 6.5 s after the screen opens and runs 10 s: frames are measured from
// 7 s to 15 s, then the screen is opened again (not measured).
constexpr double kMeasureFromMs = 7000;
constexpr int kFramesPerVisit = 8 * 60;

struct Phone {
    Phone() {
        std::ifstream in(std::string(QZ_SOLO_FIXTURE_DIR) + "/solo.json");
        auto fixture = engine::Json::parse(in);
        httpLog.setMinLevel(engine::LogLevel::Error);
        engine::HeadlessOptions options;
        options.seed = 3;
        options.http = std::make_unique<engine::FakeHttp>(
            kBase, std::move(fixture), QZ_SOLO_FIXTURE_DIR,
            [this] { return device ? device->clock().sinceLaunchMs() : 0.0; }, httpLog);
        device = std::make_unique<engine::HeadlessDevice>(engine::DeviceProfile::named("iphone4"),
                                                          std::move(options));
        device->log().setMinLevel(engine::LogLevel::Error);
        app = std::make_unique<quiz::App>(*device, quiz::Config{});
        app->start();
        device->advance(4500);
        app->utils->goTo("scene_new_solo_game");
        device->advance(1500);  // the game data and the photos are in
    }
    ~Phone() {
        app.reset();
        device.reset();
    }

    // Question 3 of round one: the 50/50 is offered, every element of the screen is there.
    void openAnswerScreen() {
        auto& game = *app->game;
        game.level = 1;
        game.question = 3;
        game.score = 15;
        engine::Json params = quiz::Game::paramsOf(game.questions[8]);
        app->utils->goTo("scene_bet", engine::Effect::None, params);
        device->advance(100);
        params["bet"] = 20;
        app->utils->goTo("scene_answer_question", engine::Effect::None, params);
        device->advance(kMeasureFromMs);
    }
    void oneFrame() {
        double next = static_cast<double>(device->loop().frameCount() + 1) * kFrameMs;
        device->advance(next - device->clock().sinceLaunchMs() + 1e-6);
    }

    engine::Log httpLog;
    std::unique_ptr<engine::HeadlessDevice> device;
    std::unique_ptr<quiz::App> app;
};

void BM_AnswerScreenCountdownFrame(benchmark::State& state) {
    Phone phone;
    phone.openAnswerScreen();
    int frames = 0;
    for (auto _ : state) {
        if (frames == kFramesPerVisit) {
            state.PauseTiming();
            phone.openAnswerScreen();
            frames = 0;
            state.ResumeTiming();
        }
        phone.oneFrame();
        ++frames;
    }
    if (phone.device->scenes().currentSceneName() != "scene_answer_question")
        state.SkipWithError("the answer screen was left");
    state.counters["stage_objects"] = static_cast<double>(phone.device->stage().numChildren());
}
BENCHMARK(BM_AnswerScreenCountdownFrame)->Unit(benchmark::kMicrosecond);

void BM_AnswerScreenCountdownFrameDrawn(benchmark::State& state) {
    Phone phone;
    phone.openAnswerScreen();
    engine::Pixels frame;
    engine::HeadlessDevice& d = *phone.device;
    int frames = 0;
    for (auto _ : state) {
        if (frames == kFramesPerVisit) {
            state.PauseTiming();
            phone.openAnswerScreen();
            frames = 0;
            state.ResumeTiming();
        }
        phone.oneFrame();
        d.graphics().renderInto(frame, {&d.stage(), &d.ui().overlayLayer()}, d.metrics().pixelWidth,
                                d.metrics().pixelHeight, d.metrics().contentScale);
        benchmark::DoNotOptimize(frame.rgba.data());
        ++frames;
    }
    if (d.scenes().currentSceneName() != "scene_answer_question")
        state.SkipWithError("the answer screen was left");
    state.counters["px"] = static_cast<double>(frame.width) * frame.height;
}
BENCHMARK(BM_AnswerScreenCountdownFrameDrawn)->Unit(benchmark::kMillisecond);

std::string loadAverage() {
    char buf[64] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string text(buf);
    // The first three fields: 1, 5 and 15 minutes.
    std::size_t cut = 0;
    for (int fields = 0; cut < text.size() && fields < 3; ++cut)
        if (text[cut] == ' ' && ++fields == 3) break;
    return text.substr(0, cut);
}

// The console report, then each figure beside its goal.
class BudgetReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations <= 0 || r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            if (name.find("Drawn") != std::string::npos)
                drawnMs_ = r.GetAdjustedCPUTime();  // milliseconds
            else
                logicSeconds_ = r.GetAdjustedCPUTime() * 1e-6;  // microseconds
        }
    }
    void summary() const {
        const std::string load = loadAverage();
        if (logicSeconds_ > 0) {
            const double ratio = kBudgetSeconds / logicSeconds_;
            std::printf(
                "answer screen countdown frame, logic only (no drawing) %8.1f us   budget ratio "
                "%8.1f   goal >= 200   %s   (load %s)\n",
                logicSeconds_ * 1e6, ratio, ratio >= 200 ? "met" : "NOT met", load.c_str());
        }
        if (drawnMs_ > 0)
            std::printf(
                "answer screen countdown frame, drawn at 640 x 960      %8.2f ms                  "
                "       goal < 4 ms   %s   (load %s)\n",
                drawnMs_, drawnMs_ < 4 ? "met" : "NOT met", load.c_str());
    }

  private:
    double logicSeconds_ = 0;
    double drawnMs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BudgetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.summary();
    benchmark::Shutdown();
    return 0;
}
