// The device's console log: debug output only, one line per call.
// Tests may install a sink to read what was logged.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace engine {

/// Severity of a log line.
enum class LogLevel { Debug, Info, Warning, Error };

/// A per-device console log. Lines go to stderr unless a sink is installed.
class Log {
  public:
    using Sink = std::function<void(LogLevel, std::string_view line)>;
    /// Writes one line.
    void write(LogLevel level, std::string_view line) const;
    void debug(std::string_view line) const { write(LogLevel::Debug, line); }
    void info(std::string_view line) const { write(LogLevel::Info, line); }
    void warning(std::string_view line) const { write(LogLevel::Warning, line); }
    void error(std::string_view line) const { write(LogLevel::Error, line); }
    /// Replaces where lines go (nullptr restores stderr).
    void setSink(Sink sink) { sink_ = std::move(sink); }
    /// Lines below this level are dropped (default: Debug, everything).
    void setMinLevel(LogLevel level) { min_ = level; }

  private:
    Sink sink_;
    LogLevel min_ = LogLevel::Debug;
};

}  // namespace engine
