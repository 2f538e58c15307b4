// The episode script's timecodes, "hh:mm:ss.ff" with ff in video frames, to and from
// milliseconds of the broadcast: the play-along clock's unit.
#pragma once
#include <string>

namespace quiz::core {

/// The milliseconds of a timecode; a field that is missing or not a decimal number counts 0,
/// so a damaged timecode reads as an early moment rather than stopping the play-along.
double timecodeToMilliseconds(const std::string& timecode, double msPerFrame);

/// The timecode of the frame in progress at `ms` ("00:01:05.12"); a frame's own start
/// formats back to that frame even when the frame length is not a whole number of ms.
std::string millisecondsToTimecode(double ms, double msPerFrame);

}  // namespace quiz::core
