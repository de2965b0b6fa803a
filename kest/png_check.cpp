#include "png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace kest {

namespace {

// What libpng's callbacks reach; it outlives the jump back from an error.
struct Check {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep row = nullptr;
    std::string error;

    ~Check() {
        std::free(row);
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    static_cast<Check*>(png_get_error_ptr(png))->error = message ? message : "damaged data";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Kept apart from any object with a destructor, which a jump back here
// would skip.
bool decodeRows(Check& c) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_init_io(c.png, c.file);
    png_set_sig_bytes(c.png, 8);
    png_read_info(c.png, c.info);
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    const png_uint_32 height = png_get_image_height(c.png, c.info);
    c.row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(c.png, c.info)));
    if (!c.row) png_error(c.png, "Out of memory for a row");
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(c.png, c.row, nullptr);
    }
    png_read_end(c.png, nullptr);
    return true;
}

}  // namespace

std::string pngDefect(const char* path) {
    Check c;
    c.file = std::fopen(path, "rb");
    if (!c.file) return "";
    png_byte signature[8];
    if (std::fread(signature, 1, 8, c.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) return "";
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
    if (c.png) c.info = png_create_info_struct(c.png);
    if (!c.png || !c.info) return "";  // the image library meets the same shortage
    return decodeRows(c) ? "" : c.error;
}

}  // namespace kest
