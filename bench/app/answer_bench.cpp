// Cost of one frame of the answer screen while its countdown runs: the app's per-frame work
// (countdown label and bar from the wall clock, the 50/50's and rows' tweens) plus the
// engine's frame (network poll, tweens, scenes, listeners) on the headless device, without
// drawing. "budget ratio" is the 16.7 ms frame budget divided by that cost (goal >= 200).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/headless.h"
#include "shell/app.h"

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
        app->utils->goTo("scene_bet", engine::Effect::None, game.questions[8]);
        device->advance(100);
        app->utils->goTo("scene_answer_question", engine::Effect::None,
                         {{"question", game.questions[8]}, {"bet", 20}});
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

// The console report, then the budget ratio.
class BudgetReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.iterations > 0 && !r.error_occurred)
                seconds_ = r.GetAdjustedCPUTime() * 1e-6;  // the run's unit is microseconds
    }
    void summary() const {
        if (seconds_ <= 0) return;
        std::printf("answer screen countdown frame %8.1f us   budget ratio %8.1f   (goal >= 200)\n",
                    seconds_ * 1e6, kBudgetSeconds / seconds_);
    }

  private:
    double seconds_ = 0;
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
