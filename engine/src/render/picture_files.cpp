// Pictures written to files: the PNG of a rendered screen (libpng), and the JPEG of one
// displayed object (libjpeg), drawn over its own bounds with transparent areas made white.
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "render/painter.h"

// libjpeg needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

namespace engine {

bool Graphics::writePng(const Pixels& pixels, const std::string& path) {
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgba.size() < static_cast<std::size_t>(pixels.width) * pixels.height * 4) {
        impl_->log.error("no picture to write to " + path);
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pixels.width);
    image.height = static_cast<png_uint_32>(pixels.height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.rgba.data(), pixels.width * 4,
                                 nullptr)) {
        impl_->log.error("cannot write the PNG file " + path + ": " + image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

namespace {
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Compresses RGB rows into memory; false (with a message) on a libjpeg error. Only plain data
// lives in this function, so the error jump skips no destructor.
bool compressJpeg(const unsigned char* rgb, int w, int h, int quality, unsigned char** out,
                  unsigned long* outSize, char* message) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    if (setjmp(err.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<unsigned char*>(rgb) +
            static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(w) * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}
}  // namespace

bool Graphics::saveJpeg(const DisplayObject& object, double contentScale, const std::string& path,
                        int quality) {
    Log& log = impl_->log;
    Bounds b = object.bounds();
    int w = static_cast<int>(std::ceil(b.width() * contentScale - 1e-6));
    int h = static_cast<int>(std::ceil(b.height() * contentScale - 1e-6));
    if (w <= 0 || h <= 0 || contentScale <= 0) {
        log.error("cannot save an object of no size as " + path);
        return false;
    }
    Affine base{contentScale, 0, 0, contentScale, -b.xMin * contentScale, -b.yMin * contentScale};
    Pixels pic;
    drawRoots(*impl_, pic, {&object}, base, {0, 0, 0, 0}, w, h);
    if (pic.width == 0) return false;

    // The drawing holds colours already weighted by their opacity: adding the uncovered part of
    // white puts the object over a white background.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h); i < n;
         ++i) {
        int uncovered = 255 - pic.rgba[i * 4 + 3];
        for (int k = 0; k < 3; ++k)
            rgb[i * 3 + k] =
                static_cast<unsigned char>(std::min(255, pic.rgba[i * 4 + k] + uncovered));
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {0};
    bool ok = compressJpeg(rgb.data(), w, h, std::clamp(quality, 1, 100), &jpeg, &size, message);
    if (ok) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
        f.close();
        if (!f) {
            log.error("cannot write the JPEG file " + path);
            ok = false;
        }
    } else {
        log.error("cannot encode the JPEG file " + path + ": " + message);
    }
    std::free(jpeg);
    return ok;
}

}  // namespace engine
