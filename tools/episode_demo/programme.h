// The demo broadcast: the programme's sound (opening titles, the rounds' jingles, each question
// presented, asked, its answers read one a second, the countdown, the result, talk and music)
// and the episode script whose timecodes say where each of those moments lies in it.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "content.h"
#include "sound_tools.h"

namespace demo {

/// Frame rate of the script's timecodes, and the length of one frame in ms.
inline constexpr int kFramesPerSecond = 25;
inline constexpr int kFrameMs = 1000 / kFramesPerSecond;
/// The answers appear one a second from displayPropositions; the countdown follows them.
inline constexpr int kAnswerSpacingMs = 1000;
inline constexpr int kCountdownAfterPropositionsMs = 4 * kAnswerSpacingMs;
inline constexpr int kCountdownMs = 10000;

/// What to build.
struct ProgrammeOptions {
    double minutes = 13;  // wished length; the questions alone may need more
    std::string scratch;  // folder for the synthesisers' temporary files
};

/// The result: the sound at corpus::kRateHz, mono, and the script.
struct Programme {
    corpus::Samples audio;
    nlohmann::ordered_json script;
    double openingTitlesEndMs = 0;  // end of the opening titles (jingle and music)
};

/// Formats ms (a whole number of frames) as HH:MM:SS.FF at kFramesPerSecond.
std::string toTimeCode(double ms);

/// Synthesises the programme for the planned questions, in order (section numbers 1..11 give
/// round one for 1-6, round two for 7-10, the final for 11); progress on stderr. "" or an error
/// (the speech synthesiser or sox failing).
std::string buildProgramme(const std::vector<PlannedQuestion>& questions,
                           const ProgrammeOptions& options, corpus::Phrases& rnd, Programme& out);

}  // namespace demo
