// Cost of one frame of the answer screen while its countdown runs, measured twice:
//  - logic only: the app's per-frame work (countdown label and bar from the wall clock, the
//    50/50's and rows' tweens) plus the engine's frame (network poll, tweens, scenes,
//    listeners) on the headless device, without drawing. "budget ratio" is the 16.7 ms frame
//    budget divided by that cost (goal >= 200);
//  - drawn: the same frame and then the screen drawn in software at the phone's 640 x 960
//    pixels (goal < 4 ms) and at the large desktop window's 1360 x 2040 (goal < 8 ms), whole
//    every frame, and retained (repainting only what changed, as the window and the browser
//    do; "repainted_share" is the part of the frame repainted on average).
// Each figure is printed beside its goal with the verdict and the load average.
#include <benchmark/benchmark.h>

#include <cmath>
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

// The drawn frame at a pixel width (the phone's 640, or the desktop's large 1360 x 2040
// window), either drawn whole every frame or kept and repainted where it changed (what the
// window and the browser do).
void drawnFrames(benchmark::State& state, bool retained) {
    Phone phone;
    phone.openAnswerScreen();
    engine::RetainedFrame kept;
    engine::Pixels frame;
    engine::HeadlessDevice& d = *phone.device;
    const int w = static_cast<int>(state.range(0));
    const auto& m = d.metrics();
    const int h = static_cast<int>(std::lround(w * m.visibleHeight / m.visibleWidth));
    const double scale = w / m.visibleWidth;
    double repainted = 0;
    int frames = 0;
    for (auto _ : state) {
        if (frames == kFramesPerVisit) {
            state.PauseTiming();
            phone.openAnswerScreen();
            frames = 0;
            state.ResumeTiming();
        }
        phone.oneFrame();
        const std::vector<const engine::DisplayObject*> roots{&d.stage(), &d.ui().overlayLayer()};
        if (retained) {
            d.graphics().renderChanged(kept, roots, w, h, scale);
            for (const auto& r : kept.changed) repainted += static_cast<double>(r.w) * r.h;
            benchmark::DoNotOptimize(kept.pixels.rgba.data());
        } else {
            d.graphics().renderInto(frame, roots, w, h, scale);
            benchmark::DoNotOptimize(frame.rgba.data());
        }
        ++frames;
    }
    if (d.scenes().currentSceneName() != "scene_answer_question")
        state.SkipWithError("the answer screen was left");
    state.counters["px"] = static_cast<double>(w) * h;
    if (retained && state.iterations() > 0)
        state.counters["repainted_share"] =
            repainted / (static_cast<double>(w) * h * static_cast<double>(state.iterations()));
}

void BM_AnswerScreenCountdownFrameDrawn(benchmark::State& state) {
    drawnFrames(state, false);
}
BENCHMARK(BM_AnswerScreenCountdownFrameDrawn)->Arg(640)->Arg(1360)->Unit(benchmark::kMillisecond);

void BM_AnswerScreenCountdownFrameRetained(benchmark::State& state) {
    drawnFrames(state, true);
}
BENCHMARK(BM_AnswerScreenCountdownFrameRetained)
    ->Arg(640)
    ->Arg(1360)
    ->Unit(benchmark::kMillisecond);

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
            if (name.find("Drawn") != std::string::npos ||
                name.find("Retained") != std::string::npos)
                drawn_.push_back({name, r.GetAdjustedCPUTime()});  // milliseconds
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
        // The phone's frame goal is 4 ms at 640 x 960; the large desktop window's 8 ms (the
        // drawing is its main part).
        for (const auto& [name, ms] : drawn_) {
            const bool large = name.find("/1360") != std::string::npos;
            const bool retained = name.find("Retained") != std::string::npos;
            const double goal = large ? 8 : 4;
            std::printf(
                "answer screen countdown frame, %-8s at %-11s %8.2f ms                  "
                "       goal < %g ms   %s   (load %s)\n",
                retained ? "retained" : "whole", large ? "1360 x 2040" : "640 x 960", ms, goal,
                ms < goal ? "met" : "NOT met", load.c_str());
        }
    }

  private:
    double logicSeconds_ = 0;
    std::vector<std::pair<std::string, double>> drawn_;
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
