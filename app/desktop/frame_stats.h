// Frame times per screen and the process's memory, for the desktop benchmark.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "engine/sdl_device.h"

namespace quiz::desktop {

class FrameStats {
  public:
    /// Records one presented frame shown while `scene` was the current screen.
    void add(const std::string& scene, const engine::FrameReport& report);
    /// Writes the figures as JSON: first frame, resident memory, per-screen frame times.
    bool write(const std::string& path, double firstFrameMs) const;

  private:
    struct Series {
        std::vector<double> cost, render;
    };
    std::map<std::string, Series> byScene_;
};

/// The process's resident memory and its peak, in KiB (0 when unknown).
long residentKib(const char* field = "VmRSS:");

}  // namespace quiz::desktop
