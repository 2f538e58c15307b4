// The browser device's microphone (getUserMedia). Private to engine/web.
#pragma once
#include <memory>

#include "engine/audio_capture.h"

namespace engine {

/// The phone's microphone at the recogniser's sample rate.
std::unique_ptr<AudioCaptureSource> makeWebMicrophone();

}  // namespace engine
