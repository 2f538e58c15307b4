// Frame times per screen and the process's memory, for the desktop benchmark.
#include "desktop/frame_stats.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "engine/json.h"

namespace quiz::desktop {

namespace {

// Collects the cost and render time of presented frames under the name of the screen shown, then
// writes percentiles of them as JSON together with the process's memory. The percentiles sort
// copies of the series, so writing leaves the collected figures untouched. Memory is read from
// Linux's /proc at the moment of writing.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 rounds to the nearest index: with 100 values, p 0.99 gives 98.51 and so index 98,
    // and p 1.0 gives the last, 99.
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

void FrameStats::add(const std::string& scene, const engine::FrameReport& report) {
    auto& s = byScene_[scene.empty() ? "(none)" : scene];
    s.cost.push_back(report.costMs);
    s.render.push_back(report.renderMs);
}

long residentKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    // A matching line starts with the field name, colon included; atol then skips the blanks
    // before the number and stops at the unit after it.
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

bool FrameStats::write(const std::string& path, double firstFrameMs) const {
    engine::Json scenes = engine::Json::object();
    for (const auto& [name, s] : byScene_) {
        scenes[name] = {{"frames", s.cost.size()},
                        {"p50Ms", percentile(s.cost, 0.5)},
                        {"p99Ms", percentile(s.cost, 0.99)},
                        {"maxMs", percentile(s.cost, 1.0)},
                        {"renderP99Ms", percentile(s.render, 0.99)}};
    }
    engine::Json out = {{"firstFrameMs", firstFrameMs},
                        {"rssKib", residentKib("VmRSS:")},
                        {"peakRssKib", residentKib("VmHWM:")},
                        {"scenes", scenes}};
    std::ofstream f(path);
    f << out.dump(2) << "\n";
    return static_cast<bool>(f);
}

}  // namespace quiz::desktop
