// The desktop camera: a configured source image stands for the photo taken; without one the
// machine has no camera and every capture comes back cancelled.
#include <filesystem>

#include "engine/camera.h"
#include "engine/event_loop.h"

namespace engine {

namespace {

class DesktopCamera : public Camera {
  public:
    DesktopCamera(EventLoop& loop, Log& log, std::string source)
        : loop_(loop), log_(log), source_(std::move(source)) {}

    bool hasCamera() const override {
        std::error_code ec;
        return !source_.empty() && std::filesystem::is_regular_file(source_, ec);
    }

    void capturePhoto(CameraListener listener) override {
        std::optional<std::string> outcome;
        if (hasCamera())
            outcome = source_;
        else
            log_.info("camera: no camera source is configured; the capture is cancelled");
        std::weak_ptr<bool> alive = alive_;
        loop_.post([alive, listener = std::move(listener), outcome] {
            if (!alive.expired() && listener) listener(outcome);
        });
    }

  private:
    EventLoop& loop_;
    Log& log_;
    std::string source_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<Camera> makeDesktopCamera(EventLoop& loop, Log& log, std::string sourceImagePath) {
    return std::make_unique<DesktopCamera>(loop, log, std::move(sourceImagePath));
}

}  // namespace engine
