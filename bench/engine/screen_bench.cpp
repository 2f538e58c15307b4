// Cost of drawing a typical screen in software while its countdown runs: a 320 x 507
// background picture stretched over the screen, a top and a bottom bar, 30 texts of sizes 12
// to 20 (question, answers, scores, labels), 8 pictures with transparency, 20 rectangles
// (answer buttons with rounded corners, frames, dots), a turning picture, and the countdown
// bar shrinking every frame with its seconds text changing once a second. Drawn at
// 640 x 960 and at 1125 x 2436; the pictures are made by the benchmark itself.
// QZ_BENCH_SHOT=<folder> saves the last frame of each as a PNG file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/headless.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

// A picture file of the given size: a smooth pattern, opaque or with a transparent rim.
std::string makePicture(Graphics& g, const fs::path& dir, const std::string& name, int w, int h,
                        bool transparentRim, std::uint8_t hue) {
    Pixels p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                             static_cast<std::size_t>(x)) *
                            4;
            p.rgba[i] = static_cast<std::uint8_t>(std::min(255, hue + x * 100 / w));
            p.rgba[i + 1] = static_cast<std::uint8_t>(40 + y * 150 / h);
            p.rgba[i + 2] = static_cast<std::uint8_t>(255 - hue);
            double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            double r = std::sqrt(dx * dx + dy * dy) * 2;
            p.rgba[i + 3] = transparentRim
                                ? static_cast<std::uint8_t>(std::clamp((1 - r) * 4, 0.0, 1.0) * 255)
                                : 255;
        }
    std::string path = (dir / name).string();
    g.writePng(p, path);
    return path;
}

struct AnswerScreen {
    std::shared_ptr<Image> barFill;
    std::shared_ptr<Text> seconds;
    std::shared_ptr<Image> turning;
};

AnswerScreen build(HeadlessDevice& d, const fs::path& dir) {
    d.log().setMinLevel(LogLevel::Warning);
    Graphics& g = d.graphics();
    Display& ui = d.display();
    Group* stage = &d.stage();
    AnswerScreen s;

    // The background stretched over the visible area (taller than the content on a tall phone).
    const double vw = d.metrics().visibleWidth, vh = d.metrics().visibleHeight;
    auto bg =
        ui.newImage(stage, makePicture(g, dir, "background.png", 320, 507, false, 20), vw, vh);
    bg->x = vw / 2;
    bg->y = vh / 2;
    // The top and bottom bars with their labels.
    auto top = ui.newImage(stage, makePicture(g, dir, "bar.png", 320, 44, false, 200), 320, 44);
    top->x = 160;
    top->y = 22;
    auto bottom = ui.newRect(stage, 160, vh - 18, 320, 36);
    bottom->setFillColor(Color::rgb255(40, 20, 60));
    // The countdown bar: its frame, the fill shrinking from the left, the seconds left.
    auto frame =
        ui.newImage(stage, makePicture(g, dir, "fond_chrono.png", 300, 14, false, 90), 300, 14);
    frame->x = 160;
    frame->y = 60;
    s.barFill =
        ui.newImage(stage, makePicture(g, dir, "barre_chrono.png", 298, 12, false, 240), 298, 12);
    s.barFill->anchorX = 0;
    s.barFill->x = 11;
    s.barFill->y = 60;
    s.seconds = ui.newText(stage, "15", 160, 80, {.fontSize = 16, .align = TextAlign::Center});

    // The question, the four answers on rounded buttons, the scores and labels: 30 texts.
    auto question = ui.newText(
        stage, "Quel est le plus long fleuve de France qui se jette dans l'ocean Atlantique ?", 160,
        130, {.fontSize = 18, .width = 290, .align = TextAlign::Center});
    question->setFillColor({1, 1, 1, 1});
    const char* answers[] = {"La Loire", "La Seine", "La Garonne", "Le Rhone"};
    for (int i = 0; i < 4; ++i) {
        auto button = ui.newRoundedRect(stage, 160, 205 + i * 48.0, 280, 38, 8);
        button->setFillColor(Color::rgb255(120, 60, 170));
        button->strokeWidth = i == 0 ? 2 : 0;
        button->strokeColor = {1, 1, 1, 1};
        auto t = ui.newText(stage, answers[i], 160, 205 + i * 48.0,
                            {.fontSize = 20, .align = TextAlign::Center});
        t->setFillColor({1, 1, 1, 1});
        auto letter = ui.newText(stage, std::string(1, static_cast<char>('A' + i)), 40,
                                 205 + i * 48.0, {.fontSize = 14});
        letter->setFillColor({1, 0.8f, 0.3f, 1});
    }
    // Labels in the bars, under the tokens and beside the countdown: 20 more texts.
    struct Label {
        const char* text;
        double x, y;
    };
    const Label labels[] = {
        {"Manche 2", 40, 22},      {"Question 3/10", 160, 22},
        {"1200 pts", 280, 22},     {"Bob", 40, vh - 18},
        {"Alice", 110, vh - 18},   {"Vous", 210, vh - 18},
        {"Quitter", 280, vh - 18}, {"x1", 30, 424},
        {"x2", 67, 424},           {"x3", 104, 424},
        {"x4", 141, 424},          {"x5", 178, 424},
        {"50/50", 215, 424},       {"Joker", 252, 424},
        {"Bonus", 289, 424},       {"Temps", 40, 80},
        {"restant", 240, 80},      {"Joker dispo", 280, 116},
        {"Bob : 900", 60, 444},    {"Alice : 1100", 260, 444},
    };
    int k = 0;
    for (const Label& l : labels) {
        auto t = ui.newText(stage, l.text, l.x, l.y,
                            {.fontSize = 12.0 + (k % 5) * 2, .align = TextAlign::Center});
        t->setFillColor({1, 1, 1, k % 3 ? 1.f : 0.7f});
        ++k;
    }
    // 8 pictures with transparency (tokens, jokers), one turning.
    for (int i = 0; i < 8; ++i) {
        auto img = ui.newImage(stage,
                               makePicture(g, dir, "token" + std::to_string(i) + ".png", 64, 64,
                                           true, static_cast<std::uint8_t>(i * 30)),
                               32, 32);
        img->x = 30 + i * 37.0;
        img->y = 400;  // the labels under them are among the texts
    }
    s.turning = ui.newImage(stage, makePicture(g, dir, "joker.png", 96, 96, true, 60), 48, 48);
    s.turning->x = 280;
    s.turning->y = 90;
    // Rectangles: the remaining answer frames, separators and score dots (20 with the buttons).
    for (int i = 0; i < 16; ++i) {
        auto r = i < 4 ? ui.newRect(stage, 160, 181 + i * 48.0, 280, 1)
                       : ui.newRect(stage, 22 + (i - 4) * 25.0, 375, 10, 10);
        r->setFillColor(i < 4 ? Color{1, 1, 1, 0.4f} : Color::rgb255(250, 160, 20));
    }
    return s;
}

void renderAnswerScreen(benchmark::State& state, const char* profile) {
    fs::path dir = fs::temp_directory_path() / ("qz_bench_screen_" + std::string(profile));
    fs::create_directories(dir);
    HeadlessDevice d(DeviceProfile::named(profile));
    AnswerScreen s = build(d, dir);
    Pixels frame;
    int n = 0;
    for (auto _ : state) {
        // One 60 fps frame of a 15 s countdown.
        double left = 15.0 - (n % 900) / 60.0;
        s.barFill->xScale = left / 15.0;
        if (n % 60 == 0) s.seconds->setText(std::to_string(static_cast<int>(std::ceil(left))));
        s.turning->rotation = n * 2.0;
        ++n;
        d.graphics().renderInto(frame, {&d.stage(), &d.ui().overlayLayer()}, d.metrics().pixelWidth,
                                d.metrics().pixelHeight, d.metrics().contentScale);
        benchmark::DoNotOptimize(frame.rgba.data());
    }
    state.counters["px"] = static_cast<double>(frame.width) * frame.height;
    // QZ_BENCH_SHOT=<folder> keeps the last frame drawn, to look at what was measured.
    if (const char* shots = std::getenv("QZ_BENCH_SHOT"))
        d.graphics().writePng(
            frame, (fs::path(shots) / ("answer_screen_" + std::string(profile) + ".png")).string());
    fs::remove_all(dir);
}

void BM_AnswerScreen640x960(benchmark::State& state) {
    renderAnswerScreen(state, "iphone4");
}
BENCHMARK(BM_AnswerScreen640x960)->Unit(benchmark::kMillisecond);

void BM_AnswerScreen1125x2436(benchmark::State& state) {
    renderAnswerScreen(state, "iphonex");
}
BENCHMARK(BM_AnswerScreen1125x2436)->Unit(benchmark::kMillisecond);

}  // namespace
