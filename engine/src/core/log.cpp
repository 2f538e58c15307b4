// The per-device console log.
#include "engine/log.h"

#include <cstdio>

namespace engine {

// Drops lines below the minimum level and hands the rest to the sink, or to stderr with the
// level's name when no sink is set.
void Log::write(LogLevel level, std::string_view line) const {
    if (level < min_) return;
    if (sink_) {
        sink_(level, line);
        return;
    }
    static constexpr const char* kNames[] = {"debug", "info", "warning", "error"};
    std::fprintf(stderr, "[%s] %.*s\n", kNames[static_cast<int>(level)],
                 static_cast<int>(line.size()), line.data());
}

}  // namespace engine
