// The private state of Graphics shared by its files: the SDL_ttf / SDL_image reference count,
// the font and decoded-image caches, and the caches of rendered texts and scaled pictures
// that the software renderer keeps between frames. Not part of the engine's interface.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "engine/graphics.h"
#include "render/canvas.h"
#include "render/lru_cache.h"

namespace engine {

/// Holds SDL_ttf and SDL_image open while any Graphics lives (the only process-wide state).
class SdlLibraries {
  public:
    SdlLibraries();
    ~SdlLibraries();
    SdlLibraries(const SdlLibraries&) = delete;
    SdlLibraries& operator=(const SdlLibraries&) = delete;
    bool ttfReady() const { return ttf_; }

  private:
    bool ttf_ = false;
};

/// A font file opened at one point size.
struct FontHandle {
    TTF_Font* font = nullptr;
    std::string path;  // "" when no font file could be found at all
};

/// A decoded image file in RGBA32.
struct DecodedImage {
    SDL_Surface* surface = nullptr;
    bool opaque = false;  // every pixel has alpha 255
};

/// Everything one Graphics holds (Graphics::Impl is this, so the drawing code can use it).
class GraphicsCore {
  public:
    GraphicsCore(std::string assets, Log& l) : assetsDir(std::move(assets)), log(l) {}
    ~GraphicsCore();
    GraphicsCore(const GraphicsCore&) = delete;
    GraphicsCore& operator=(const GraphicsCore&) = delete;

    std::string assetsDir;
    Log& log;
    SdlLibraries libraries;

    /// Point size at which texts are measured; sizes in content units scale from it.
    static constexpr int kMeasurePt = 100;

    // ---- fonts (text_layout.cpp) ----
    std::map<std::string, std::string> fontPaths;  // name -> file actually used
    std::map<std::pair<std::string, int>, TTF_Font*> fonts;
    /// The font file to use for a name (with the fallback), "" when there is none at all.
    const std::string& fontPath(const std::string& name);
    /// A font opened at a point size, null when there is no font file at all.
    TTF_Font* font(const std::string& name, int pointSize);
    /// Width of a line in content units at a font size.
    double measureLine(const std::string& fontName, double fontSize, const std::string& line);
    double lineHeight(const std::string& fontName, double fontSize);
    /// The whole text layout (Graphics::layoutText).
    TextLayout layout(const std::string& utf8, const TextStyle& style);

    // ---- images (image_files.cpp) ----
    std::map<std::string, DecodedImage> surfaces;  // decoded RGBA images by path
    std::set<std::string> unreadable;
    /// The decoded image of a file (owned by the cache), null when it cannot be read.
    SDL_Surface* image(const std::string& fullPath);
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
};

struct Graphics::Impl : GraphicsCore {
    using GraphicsCore::GraphicsCore;
};

/// Replaces the invalid bytes of a text by U+FFFD; `bad` tells whether there were any.

}  // namespace engine
