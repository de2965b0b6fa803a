// PNG files whose rows do not all decode: the check gives libpng's reason,
// and the program refuses the file with it instead of letting the image
// library set aside every row the header declares.
#include <CImg.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
using kest_test::Outcome;
using kest_test::readFile;
using kest_test::ScratchDir;
namespace fs = std::filesystem;

// Appends x as four bytes, most significant first, which is how PNG stores lengths and CRCs; 12
// becomes the bytes 0, 0, 0, 12.
void put32(std::string& s, uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((x >> shift) & 0xff);
}

// Builds one PNG chunk: a length that counts only the data, then the type and the data, then a CRC
// taken over type and data together. An empty IEND chunk therefore takes exactly 4 + 4 + 0 + 4 =
// 12 bytes.
std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    put32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
}

// A grey 8-bit PNG whose header declares w x h pixels and whose image data
// are `rows` zero rows of that width.
std::string declaredPng(uint32_t w, uint32_t h, uint32_t rows) {
    std::string ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    // Each row is one filter byte followed by w one-byte samples, all zero. For example,
    // declaredPng(12, 5, 3) packs 3 x 13 = 39 bytes where the header promises 5 x 13 = 65.
    const std::string raw(static_cast<std::size_t>(rows) * (w + 1), '\0');
    std::vector<Bytef> packed(compressBound(raw.size()));
    uLongf size = packed.size();
    // The zlib stream goes into a single IDAT chunk, cut to the size that compress reports rather
    // than to the larger bound.
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string(packed.begin(), packed.begin() + size)) + chunk("IEND", "");
}

// An interlaced grey 8-bit PNG through libpng.
void writeInterlaced(const fs::path& path, uint32_t w, uint32_t h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_byte> pixels(w * h);
    // The product i * 7 wraps at 256 when cast, so neighbouring pixels differ.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<png_byte>(i * 7);
    std::vector<png_bytep> rows(h);
    // Each row pointer aims into the one buffer, w bytes apart. png_write_png takes the rows from
    // info, so pixels and rows must outlive that call.
    for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + y * w;
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

struct PngCheck : ::testing::Test {
    ScratchDir dir;
    fs::path at(const std::string& name) const { return dir.work() / name; }
    void write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so the file is flushed and closed when the statement ends,
        // before any test reads it.
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
};

TEST_F(PngCheck, ReadablePngFilesAndOtherFilesPass) {
    CImg<unsigned char> grey(9, 7);
    cimg_forXY(grey, x, y) grey(x, y) = static_cast<unsigned char>(x * 20 + y);
    grey.save_png(at("grey.png").c_str());
    CImg<unsigned char>(5, 4, 1, 4, 200).save_png(at("rgba.png").c_str());
    // The argument 2 asks CImg for two bytes per sample, which gives a 16-bit PNG.
    CImg<unsigned short>(6, 3, 1, 1, 60000).save_png(at("grey16.png").c_str(), 2);
    writeInterlaced(at("interlaced.png"), 13, 11);
    // A declared PNG with every row present is the passing counterpart of the damaged files below.
    write("declared.png", declaredPng(12, 5, 5));
    // A TIFF shows that a file which is not PNG also gets an empty defect.
    grey.save_tiff(at("grey.tif").c_str());
    for (const char* name :
         {"grey.png", "rgba.png", "grey16.png", "interlaced.png", "declared.png", "grey.tif"}) {
        EXPECT_EQ(kest::InputFile(at(name).c_str()).defect(), "") << name;
    }
    // The interlaced file also goes through the program.
    const Outcome r = dir.run({"-i=0", "interlaced.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kest_test::tiffLayout(at("interlaced.preprocessed.tif")).width, 13u);
}

TEST_F(PngCheck, RowsThatDoNotDecodeAreNamed) {
    const std::string good = declaredPng(12, 5, 5);
    std::string badCrc = good;
    // Byte 17 lies in the width field. The 8 signature bytes, 4 length bytes and 4 type bytes put
    // the IHDR data at 16, so flipping a bit there leaves the stored CRC wrong.
    badCrc[17] ^= 1;  // inside the IHDR data
    // The cases are: one row where a million are declared, 3 rows of 5, a cut through the middle
    // of the file, and the last 12 bytes dropped, which removes the whole IEND chunk.
    const std::pair<const char*, std::string> cases[] = {
        {"million-square.png", declaredPng(1000000, 1000000, 1)},
        {"rows-missing.png", declaredPng(12, 5, 3)},
        {"half.png", good.substr(0, good.size() / 2)},
        {"no-end.png", good.substr(0, good.size() - 12)},
        {"header-crc.png", badCrc},
    };
    for (const auto& [name, bytes] : cases) {
        write(name, bytes);
        EXPECT_NE(kest::InputFile(at(name).c_str()).defect(), "") << name;
    }
    // The program refuses the file at once, in libpng's words.
    const Outcome r = dir.run({"-i=0", "rows-missing.png"});
    // Status 255 is the program's -1 as the shell reports it. Only the Reading line reaches
    // standard output.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Reading 'rows-missing.png'...\n");
    // The expected text embeds defect() itself, so the program's message and the check must give
    // the same reason.
    EXPECT_EQ(r.err, "Failed to read PNG file 'rows-missing.png': " +
                         kest::InputFile(at("rows-missing.png").c_str()).defect() + ".\n");
    // A refused file leaves no output behind.
    EXPECT_FALSE(fs::exists(at("rows-missing.preprocessed.tif")));
}

}  // namespace
