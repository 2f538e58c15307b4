// Text metrics, image loading and the software renderer (stb_truetype fonts, stb_image
// pictures, our own rasteriser), shared by every device (headless, window, web), so that a
// text measures the same and a screen draws the same in tests and on screen.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/log.h"

namespace engine {

/// A text laid out in content units.
struct TextLayout {
    std::vector<std::string> lines;  // after wrapping at the style's width
    double width = 0;                // widest line, or the style's width when wrapping
    double height = 0;               // lines x line height, or the style's fixed height
    double lineHeight = 0;
};

/// An RGBA picture, 4 bytes per pixel, rows top to bottom.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    /// The pixel at (x, y) as 0xRRGGBBAA; 0 outside the picture.
    std::uint32_t at(int x, int y) const;
};

/// A part of a picture, in pixels.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

/// A frame that its device keeps from one draw to the next: the next draw repaints only the
/// parts where what is drawn changed (a countdown's bar and digits, not the screen under
/// them), with the same pixels as a whole draw, and says which parts it repainted.
struct RetainedFrame {
    Pixels pixels;
    /// The parts the last draw repainted (the whole picture on the first draw or after a
    /// change of size, scale or background; none when nothing changed).
    std::vector<PixelRect> changed;

    /// What the last draw drew, in order: one key and one rectangle per drawing operation.
    struct Part {
        std::uint64_t key = 0;
        PixelRect rect;
    };
    std::vector<Part> drawn;
    std::uint64_t setup = 0;         // size, scale and background of the last draw (0: none yet)
    std::vector<std::uint8_t> band;  // rows drawn at a time when the parts go to a sink
    /// Forgets what was drawn: the next draw repaints everything (after the pixels were
    /// changed by someone else).
    void invalidate() { setup = 0; }
};

/// Fonts, images and drawing for one device.
class Graphics {
  public:
    Graphics(std::string assetsDir, Log& log);
    ~Graphics();

    /// Lays out a text with the real font. Measurement does not depend on the device's pixel
    /// density. A missing font file is logged once and measured with a fallback font.
    TextLayout layoutText(const std::string& utf8, const TextStyle& style);

    /// Finds the file to draw for an image name at a content scale: "name@4x.ext" at >= 3,
    /// "name@2x.ext" at >= 1.5 when they exist, else the name itself. Relative names are taken
    /// from the assets folder. Returns the full path, or "" when no file exists.
    std::string resolveImage(const std::string& file, double contentScale) const;
    /// Pixel size of an image file, nullopt when it cannot be read.
    std::optional<std::pair<int, int>> imageSize(const std::string& fullPath);

    /// Draws a display tree (typically the stage, then the native UI layer) into an RGBA
    /// picture of the given pixel size, with `contentScale` pixels per content unit.
    Pixels render(const std::vector<const DisplayObject*>& roots, int pixelWidth, int pixelHeight,
                  double contentScale, Color clear = {0, 0, 0, 1});
    /// The same drawing into a picture kept by the caller: its memory is reused from frame to
    /// frame when the size stays the same (what a window presenting every frame wants).
    /// False (logged, `out` emptied) when the size cannot be drawn.
    bool renderInto(Pixels& out, const std::vector<const DisplayObject*>& roots, int pixelWidth,
                    int pixelHeight, double contentScale, Color clear = {0, 0, 0, 1});
    /// The same drawing into a frame kept from the last one, repainting only what changed
    /// (`frame.changed` says where). False (logged, the frame emptied) when the size cannot be
    /// drawn.
    bool renderChanged(RetainedFrame& frame, const std::vector<const DisplayObject*>& roots,
                       int pixelWidth, int pixelHeight, double contentScale,
                       Color clear = {0, 0, 0, 1});
    /// Receives a repainted part of a frame: where it lies in the frame, and its pixels (RGBA
    /// rows `pitch` bytes apart, from the part's top-left corner).
    using PartSink =
        std::function<void(const PixelRect& part, const std::uint8_t* rgba, int pitch)>;
    /// The same, without keeping the frame's pixels: each changed part is drawn a band of rows
    /// at a time and handed to `sink` (a window or a canvas that keeps the picture itself).
    /// `frame.pixels` stays empty; `frame.changed` says which parts were repainted.
    bool renderChanged(RetainedFrame& frame, const std::vector<const DisplayObject*>& roots,
                       int pixelWidth, int pixelHeight, double contentScale, Color clear,
                       const PartSink& sink);
    /// Writes a picture as a PNG file; false on failure (logged).
    bool writePng(const Pixels& pixels, const std::string& path);
    /// Saves one object as it is displayed (its transform, children and opacity, including
    /// parts outside the screen) as a JPEG file, transparent areas white; false on failure.
    bool saveJpeg(const DisplayObject& object, double contentScale, const std::string& path,
                  int quality = 90);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
