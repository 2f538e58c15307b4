// The private state of Graphics shared by its files: the font and decoded-image caches, and the
// caches of rendered texts and scaled pictures that the software renderer keeps between frames. Not
// part of the engine's interface.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "engine/graphics.h"
#include "render/canvas.h"
#include "render/font_face.h"
#include "render/lru_cache.h"

namespace engine {

/// A decoded image file in RGBA (R in the low byte of each word).
struct DecodedImage {
    int width = 0, height = 0;
    std::vector<Rgba32> rgba;
    bool opaque = false;   // every pixel has alpha 255
    std::uint64_t id = 0;  // names these pixels (see BitmapView::id)
};

/// Everything one Graphics holds (Graphics::Impl is this, so the drawing code can use it).
class GraphicsCore {
  public:
    GraphicsCore(std::string assets, Log& l) : assetsDir(std::move(assets)), log(l) {}
    GraphicsCore(const GraphicsCore&) = delete;
    GraphicsCore& operator=(const GraphicsCore&) = delete;

    std::string assetsDir;
    Log& log;

    /// Point size at which texts are measured; sizes in content units scale from it.
    static constexpr int kMeasurePt = 100;

    // ---- fonts (text_layout.cpp) ----
    std::map<std::string, std::string> fontPaths;            // name -> file actually used
    std::map<std::string, std::unique_ptr<FontFace>> fonts;  // by file, null when unreadable
    /// The font file to use for a name (with the fallback), "" when there is none at all.
    const std::string& fontPath(const std::string& name);
    /// The font for a name, null when there is no readable font file at all.
    FontFace* font(const std::string& name);
    /// Width of a line in content units at a font size.
    double measureLine(const std::string& fontName, double fontSize, const std::string& line);
    double lineHeight(const std::string& fontName, double fontSize);
    /// The whole text layout (Graphics::layoutText).
    TextLayout layout(const std::string& utf8, const TextStyle& style);

    // ---- images (image_files.cpp) ----
    std::map<std::string, DecodedImage> surfaces;  // decoded RGBA images by path
    std::set<std::string> unreadable;
    /// The decoded image of a file (owned by the cache), null when it cannot be read.
    const DecodedImage* image(const std::string& fullPath);
    /// The decoded image of a file for drawing (empty when it cannot be read).
    BitmapView imageView(const std::string& fullPath);

    // ---- drawing caches (painter.cpp) ----
    /// Text lines as coverage masks, by font file, pixel size and line: a text drawn again in
    /// another colour or opacity reuses its mask.
    using TextKey = std::tuple<std::string, int, std::string>;
    static constexpr std::size_t kTextCacheBytes = 6u << 20;
    LruCache<TextKey, Bitmap> texts{kTextCacheBytes};
    /// Images at the pixel size they are drawn at, and gradient fills, by source and size.
    using PictureKey = std::tuple<std::string, int, int>;
    static constexpr std::size_t kPictureCacheBytes = 24u << 20;
    LruCache<PictureKey, Bitmap> pictures{kPictureCacheBytes};
    /// The frame in which each scaled size was last asked for: an image is kept scaled only
    /// once it is drawn at the same size in two frames in a row (a bar shrinking every frame
    /// is scaled as it is drawn instead).
    std::map<PictureKey, std::uint64_t> scaleSeen;
    std::uint64_t frame = 0;
    /// A new name for pixels made by the caches (never 0, never given twice): a frame's record
    /// of what it drew compares pictures by it.
    std::uint64_t newPictureId() { return ++pictureIds; }
    std::uint64_t pictureIds = 0;
};

struct Graphics::Impl : GraphicsCore {
    using GraphicsCore::GraphicsCore;
};

}  // namespace engine
