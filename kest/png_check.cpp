#include "png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace kest {

namespace {

// What libpng's callbacks reach; it outlives the jump back from an error.
struct Check {
    std::FILE* file = nullptr;  // not owned
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep row = nullptr;
    std::string error;

    ~Check() {
        std::free(row);
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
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

PngHeader pngHeader(std::FILE* file) {
    PngHeader header;
    // The signature, then the header chunk: its length and type, width and
    // height big-endian, bit depth and colour type.
    png_byte head[26] = {};
    std::rewind(file);
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (got < 8 || png_sig_cmp(head, 0, 8) != 0) return header;
    header.isPng = true;
    if (got < sizeof head) return header;
    const auto big = [&](int at) {
        return static_cast<double>(png_uint_32(head[at]) << 24 | png_uint_32(head[at + 1]) << 16 |
                                   png_uint_32(head[at + 2]) << 8 | head[at + 3]);
    };
    // A palette comes out as its colours.
    const int channels[] = {1, 0, 3, 3, 2, 0, 4};
    header.width = big(16);
    header.height = big(20);
    header.channels = head[25] < 7 ? channels[head[25]] : 0;
    return header;
}

std::string pngDefect(std::FILE* file) {
    Check c;
    c.file = file;
    if (std::fseek(file, 8, SEEK_SET) != 0) return "Read Error";
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, onError, onWarning);
    if (c.png) c.info = png_create_info_struct(c.png);
    if (!c.png || !c.info) return "Out of memory";
    return decodeRows(c) ? "" : c.error;
}

}  // namespace kest
