// The browser device's camera (a file input with capture). Private to engine/web.
#pragma once
#include <memory>

#include "engine/camera.h"

namespace engine {

class EventLoop;

/// Photos from the phone's camera or its pictures, through the page's file picker.
std::unique_ptr<Camera> makeWebCamera(EventLoop& loop);

}  // namespace engine
