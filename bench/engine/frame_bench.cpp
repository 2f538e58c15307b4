// Cost of one frame of a busy screen: 300 display objects, 40 running tweens, a frame
// listener and the hit-test of one touch; and the cost of drawing a 640 x 960 frame in
// software. "budget_ratio" is the 16.7 ms frame budget divided by the measured cost. The
// drawing of a typical screen during its countdown is measured in screen_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "engine/headless.h"

namespace {

using namespace engine;

constexpr double kBudgetSeconds = 0.0167;

// A screen of 30 rows, each a group holding a background, an icon, a label, a badge, a
// line and a few small shapes: 300 objects in all (groups included).
void buildScreen(HeadlessDevice& d, std::vector<std::shared_ptr<DisplayObject>>& animated) {
    d.log().setMinLevel(LogLevel::Warning);
    auto root = d.display().newGroup(&d.stage());
    int count = 1;
    for (int row = 0; count < 300; ++row) {
        auto g = d.display().newGroup(root.get());
        g->y = 10 + row * 16.0;
        ++count;
        auto bg = d.display().newRoundedRect(g.get(), 160, 0, 300, 14, 4);
        bg->setFillColor(Color::rgb255(250, 160, 20));
        bg->addTouchListener([](TouchEvent&) { return false; });
        auto label =
            d.display().newText(g.get(), "Ligne " + std::to_string(row), 60, 0, {.fontSize = 10});
        label->setFillColor({0, 0, 0, 1});
        d.display().newLine(g.get(), {{10, 7}, {310, 7}});
        count += 3;
        for (int k = 0; k < 6 && count < 300; ++k, ++count) {
            auto dot = d.display().newRect(g.get(), 200 + k * 16.0, 0, 8, 8);
            dot->setFillColor(Color::rgb255(40 * k, 120, 200));
            if (animated.size() < 40 && k % 3 == 0) animated.push_back(dot);
        }
    }
    for (std::size_t i = 0; i < animated.size(); ++i) {
        d.tweens().to(animated[i], {{"rotation", 360}, {"alpha", 0.2}, {"xScale", 1.5}},
                      {.durationMs = 500.0 + 25 * static_cast<double>(i),
                       .iterations = 0,
                       .easing = easing::inOutQuad});
    }
}

void BM_Frame(benchmark::State& state) {
    HeadlessDevice d(DeviceProfile::named("iphone4"));
    std::vector<std::shared_ptr<DisplayObject>> animated;
    buildScreen(d, animated);
    double ticks = 0;
    d.loop().addFrameListener([&](double wallMs) { ticks += wallMs > 0 ? 1 : 0; });
    int touchY = 0;
    for (auto _ : state) {
        double next = static_cast<double>(d.loop().frameCount() + 1) * 1000.0 / 60.0;
        d.advance(next - d.clock().sinceLaunchMs() + 1e-6);  // exactly one frame
        TouchEvent e;
        e.phase = TouchPhase::Moved;
        e.x = 160;
        e.y = 10 + (touchY++ % 470);
        benchmark::DoNotOptimize(d.injectTouch(e));
    }
    if (d.tweens().runningCount() != 40) state.SkipWithError("tweens did not keep running");
    state.counters["objects"] = 300;
    state.counters["tweens"] = static_cast<double>(d.tweens().runningCount());
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_RenderFrame640x960(benchmark::State& state) {
    HeadlessDevice d(DeviceProfile::named("iphone4"));
    std::vector<std::shared_ptr<DisplayObject>> animated;
    buildScreen(d, animated);
    for (auto _ : state) {
        Pixels p = d.renderScreen();
        benchmark::DoNotOptimize(p.rgba.data());
    }
}
BENCHMARK(BM_RenderFrame640x960)->Unit(benchmark::kMillisecond);

// The console report, then one summary line per benchmark with the budget ratio.
// The 1, 5 and 15 minute load averages, printed beside each figure.
std::string loadAverage() {
    char buf[64] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string text(buf);
    std::size_t cut = 0;
    for (int fields = 0; cut < text.size(); ++cut)
        if (text[cut] == ' ' && ++fields == 3) break;
    return text.substr(0, cut);
}

class BudgetReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.iterations > 0 && !r.error_occurred &&
                (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median"))
                seconds_[r.run_name.str()] = r.GetAdjustedCPUTime() * unitSeconds(r.time_unit);
    }
    void summary() const {
        const std::string load = loadAverage();
        for (const auto& [name, s] : seconds_) {
            if (name.rfind("BM_Frame", 0) == 0) {
                const double ratio = kBudgetSeconds / s;
                std::printf(
                    "%-28s %10.1f us per frame   budget ratio %8.1f   goal >= 300   %s   (load "
                    "%s)\n",
                    name.c_str(), s * 1e6, ratio, ratio >= 300 ? "met" : "NOT met", load.c_str());
                continue;
            }
            // Drawing a frame in software: milliseconds beside the 16.7 ms frame budget.
            bool screen = name.rfind("BM_AnswerScreen640x960", 0) == 0;
            std::printf("%-28s %8.2f ms per frame   budget %.1f ms   budget ratio %6.1f",
                        name.c_str(), s * 1e3, kBudgetSeconds * 1e3, kBudgetSeconds / s);
            if (screen) std::printf("   goal < 4 ms   %s", s * 1e3 < 4 ? "met" : "NOT met");
            std::printf("   (load %s)\n", load.c_str());
        }
    }

  private:
    // Adjusted times are per iteration, in the run's unit.
    static double unitSeconds(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kNanosecond:
                return 1e-9;
            case benchmark::kMicrosecond:
                return 1e-6;
            case benchmark::kMillisecond:
                return 1e-3;
            case benchmark::kSecond:
                return 1;
        }
        return 1;
    }
    std::map<std::string, double> seconds_;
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
