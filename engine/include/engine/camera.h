// The camera: capture one photo and hand it back as an image file, or nothing when the
// player cancelled. The result always arrives later, on the event thread. Implementations:
// the desktop one (no camera unless a camera source image is configured) and a fake for
// tests and flows that "takes" a drawn test picture or whatever its script says.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/log.h"

namespace engine {

class EventLoop;
class Graphics;

/// Hears a capture's outcome: the full path of the photo's image file, or nullopt when the
/// capture was cancelled (or no camera could take one).
using CameraListener = std::function<void(const std::optional<std::string>& photoPath)>;

/// The camera of one device.
class Camera {
  public:
    virtual ~Camera() = default;
    /// True when the device has a camera to take photos with.
    virtual bool hasCamera() const = 0;
    /// Opens the camera for one photo; the listener hears the outcome once.
    virtual void capturePhoto(CameraListener listener) = 0;
};

/// The desktop camera: with a readable `sourceImagePath` every capture hands back that file;
/// without one the device has no camera and every capture is cancelled.
std::unique_ptr<Camera> makeDesktopCamera(EventLoop& loop, Log& log,
                                          std::string sourceImagePath = "");

/// A scripted camera. Each capture takes the next scripted outcome; when the script is empty
/// it draws a 480 x 640 test picture into `folder` (a new file each time) and hands it back.
class FakeCamera : public Camera {
  public:
    FakeCamera(EventLoop& loop, Graphics& graphics, std::string folder);
    bool hasCamera() const override { return available; }
    void capturePhoto(CameraListener listener) override;

    /// Queues the outcome of a later capture: a photo file's full path.
    void queuePhoto(std::string path) { script.emplace_back(std::move(path)); }
    /// Queues a cancelled capture.
    void queueCancel() { script.emplace_back(std::nullopt); }

    bool available = true;
    /// Outcomes of the next captures, first first.
    std::deque<std::optional<std::string>> script;
    /// Number of captures asked so far.
    int capturesAsked = 0;

  private:
    std::string drawTestPicture();
    EventLoop& loop_;
    Graphics& graphics_;
    std::string folder_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace engine
