// Small text, list and file helpers of the screens: splitting, the play-along's timecodes,
// the photo names' URL encoding, address checks, shuffling and the debug print. Part of the
// toolbox behind app.utils.
#pragma once
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/device.h"

namespace quiz {

struct App;

class TextHelpers {
  public:
    explicit TextHelpers(App& app) : app_(app) {}
    TextHelpers(const TextHelpers&) = delete;
    TextHelpers& operator=(const TextHelpers&) = delete;

    /// Longer than 6 bytes and holding both a "." and an at sign.
    static bool isEmailValid(const std::string& text);

    /// The maximal non-empty runs of characters that are none of `separators`.
    static std::vector<std::string> split(const std::string& text, const std::string& separators);
    /// A timecode "HH:MM:SS.FF" in ms, with the play-along's ms per frame; 0 for a non-text.
    double toMilliseconds(const engine::Json& timecode) const;
    /// URL encoding of downloaded photo names ("\n" -> %0D%0A, space -> "+"); nullopt in,
    /// nullopt out.
    static std::optional<std::string> url_encode(const std::optional<std::string>& text);
    /// Shuffles in place after reseeding the random generator with the time in whole seconds.
    template <typename T>
    std::vector<T>& shuffleTable(std::vector<T>& list) {
        auto& rng = reseedForShuffle();
        for (std::size_t i = list.size(); i >= 2; --i) {
            std::uniform_int_distribution<std::size_t> pick(1, i);
            std::size_t j = pick(rng);
            std::swap(list[i - 1], list[j - 1]);
        }
        return list;
    }
    /// Writes a value to the debug console, nested and indented.
    void printTable(const engine::Json& value) const;

    static double halfPos(double a, double b) { return a + (b - a) / 2; }
    bool fileExists(const std::string& name, engine::BaseDir base) const;
    double getLastModified(const std::string& name, engine::BaseDir base) const;

  private:
    std::mt19937& reseedForShuffle();
    App& app_;
};

}  // namespace quiz
