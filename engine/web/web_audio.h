// The browser device's sounds (Web Audio). Private to engine/web.
#pragma once
#include <memory>
#include <string>

#include "engine/audio.h"

namespace engine {

/// Sounds from the packaged assets played through the page's audio context, which starts at
/// the player's first touch.
std::unique_ptr<Audio> makeWebAudio(const std::string& assetsDir);

}  // namespace engine
