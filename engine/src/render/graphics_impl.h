// The private state of Graphics shared by its files: the SDL_ttf / SDL_image reference count,
// the font and decoded-image caches, and the drawing target of the software renderer.
// Not part of the engine's interface.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "engine/graphics.h"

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

/// The renderer and its textures for one picture size.
struct RenderTarget {
    int width = 0, height = 0;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::map<std::string, SDL_Texture*> images;                               // by resolved path
    std::map<std::tuple<std::string, int, std::string>, SDL_Texture*> texts;  // font, px, line
    ~RenderTarget();
    void dropTexts();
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
    std::map<std::string, SDL_Surface*> surfaces;  // decoded RGBA images by path
    std::set<std::string> unreadable;
    /// The decoded image of a file (owned by the cache), null when it cannot be read.
    SDL_Surface* image(const std::string& fullPath);

    // ---- drawing (renderer.cpp) ----
    std::unique_ptr<RenderTarget> target;
    RenderTarget* targetFor(int w, int h);
};

struct Graphics::Impl : GraphicsCore {
    using GraphicsCore::GraphicsCore;
};

/// Replaces the invalid bytes of a text by U+FFFD; `bad` tells whether there were any.
std::string validUtf8(const std::string& s, bool& bad);

}  // namespace engine
