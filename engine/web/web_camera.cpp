// The question photo from the phone's camera: an <input type=file accept=image/* capture>
// opened from the player's touch (browsers open pickers only during a gesture). The chosen
// picture is copied into the in-memory files and handed back by its path; closing the picker
// without a photo is a cancelled capture.
#include "web/web_camera.h"

#include <emscripten.h>

#include <map>
#include <string>

#include "engine/event_loop.h"

namespace engine {

namespace {

// clang-format off
EM_JS(void, qz_camera_open, (void* camera, int request), {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = "image/*";
    input.setAttribute("capture", "environment");
    input.style.display = "none";
    document.body.appendChild(input);
    Module.qzCameraInput = input;
    let done = false;
    const finish = (path) => {
        if (done) return;
        done = true;
        input.remove();
        const p = allocateUTF8(path);
        _qz_camera_done(camera, request, p);
        _free(p);
    };
    input.addEventListener("cancel", () => finish(""));
    input.addEventListener("change", () => {
        const file = input.files && input.files[0];
        if (!file) return finish("");
        file.arrayBuffer().then((buffer) => {
            const ext = file.type === "image/png" ? "png" : "jpg";
            const path = "/tmp/camera-" + request + "." + ext;
            FS.writeFile(path, new Uint8Array(buffer));
            finish(path);
        }, () => finish(""));
    });
    input.click();
});
// clang-format on

}  // namespace

class WebCamera : public Camera {
  public:
    explicit WebCamera(EventLoop& loop) : loop_(loop) {}
    bool hasCamera() const override { return true; }
    void capturePhoto(CameraListener listener) override {
        int request = ++requests_;
        waiting_[request] = std::move(listener);
        qz_camera_open(this, request);
    }
    void done(int request, std::string path) {
        auto it = waiting_.find(request);
        if (it == waiting_.end()) return;
        CameraListener listener = std::move(it->second);
        waiting_.erase(it);
        loop_.post([listener = std::move(listener), path = std::move(path)] {
            listener(path.empty() ? std::nullopt : std::optional<std::string>(path));
        });
    }

  private:
    EventLoop& loop_;
    int requests_ = 0;
    std::map<int, CameraListener> waiting_;
};

std::unique_ptr<Camera> makeWebCamera(EventLoop& loop) {
    return std::make_unique<WebCamera>(loop);
}

}  // namespace engine

extern "C" EMSCRIPTEN_KEEPALIVE void qz_camera_done(void* camera, int request, const char* path) {
    static_cast<engine::WebCamera*>(camera)->done(request, path);
}
