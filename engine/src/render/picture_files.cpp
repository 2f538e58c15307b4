// Pictures written to files (stb_image_write, the same on every target): the PNG of a
// rendered screen, and the JPEG of one displayed object, drawn over its own bounds with
// transparent areas made white.
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>

#include "render/painter.h"

namespace engine {

namespace {
// The stream is tested once, after close: a failed open, a short write and a failed final flush
// all leave it in a failed state. An existing file is emptied on opening, so a failure can leave
// it cut short.
bool writeFile(const std::vector<unsigned char>& bytes, const std::string& path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    f.close();
    return static_cast<bool>(f);
}
}  // namespace

bool Graphics::writePng(const Pixels& pixels, const std::string& path) {
    // The encoder reads width * 4 bytes for each row without knowing the buffer's length, so a 2 x
    // 2 picture needs at least 16 bytes here. The cast comes first so that the product is computed
    // in size_t.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgba.size() < static_cast<std::size_t>(pixels.width) * pixels.height * 4) {
        impl_->log.error("no picture to write to " + path);
        return false;
    }
    std::vector<unsigned char> png;
    // The encoded bytes are gathered in memory, so the target file is opened only once encoding
    // has succeeded.
    int ok = stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data),
                        static_cast<unsigned char*>(data) + size);
        },
        &png, pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4);
    if (!ok || !writeFile(png, path)) {
        impl_->log.error("cannot write the PNG file " + path);
        return false;
    }
    return true;
}

bool Graphics::saveJpeg(const DisplayObject& object, double contentScale, const std::string& path,
                        int quality) {
    Log& log = impl_->log;
    Bounds b = object.bounds();
    // The small subtraction keeps rounding noise from adding a pixel: 100 * 1.1 comes out just
    // above 110 and still gives 110, while 10.2 gives 11.
    int w = static_cast<int>(std::ceil(b.width() * contentScale - 1e-6));
    int h = static_cast<int>(std::ceil(b.height() * contentScale - 1e-6));
    if (w <= 0 || h <= 0 || contentScale <= 0) {
        log.error("cannot save an object of no size as " + path);
        return false;
    }
    // Moves the corner of the bounds to pixel 0, 0: at scale 2 with xMin -10, the offset is 20 and
    // -10 lands on 0.
    Affine base{contentScale, 0, 0, contentScale, -b.xMin * contentScale, -b.yMin * contentScale};
    Pixels pic;
    // Clearing to full transparency makes the alpha left in each pixel the object's own coverage.
    // A refused size is already logged and leaves the picture empty, which the width test catches.
    drawRoots(*impl_, pic, {&object}, base, {0, 0, 0, 0}, w, h);
    if (pic.width == 0) return false;

    // The drawing holds colours already weighted by their opacity: adding the uncovered part of
    // white puts the object over a white background.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h); i < n;
         ++i) {
        int uncovered = 255 - pic.rgba[i * 4 + 3];
        // Red at alpha 128 is stored as 128, 0, 0 and becomes 255, 127, 127. The min stops a sum
        // above 255 from wrapping round to a dark value in the cast.
        for (int k = 0; k < 3; ++k)
            rgb[i * 3 + k] =
                static_cast<unsigned char>(std::min(255, pic.rgba[i * 4 + k] + uncovered));
    }
    std::vector<unsigned char> jpeg;
    bool ok = stbi_write_jpg_to_func(
                  [](void* context, void* data, int size) {
                      auto* out = static_cast<std::vector<unsigned char>*>(context);
                      out->insert(out->end(), static_cast<unsigned char*>(data),
                                  static_cast<unsigned char*>(data) + size);
                  },
                  &jpeg, w, h, 3, rgb.data(), std::clamp(quality, 1, 100)) != 0;
    if (!ok)
        log.error("cannot encode the JPEG file " + path);
    else if (!writeFile(jpeg, path)) {
        log.error("cannot write the JPEG file " + path);
        ok = false;
    }
    return ok;
}

}  // namespace engine
