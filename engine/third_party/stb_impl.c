/* The implementations of the single-file stb libraries the engine decodes and encodes with
 * (fonts, PNG/JPEG pictures), compiled once here for every target from Debian's libstb-dev
 * headers. Built without the project's warning flags: this is foreign code. */
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
