// TIFF files that the image library's reader would crash, overrun or loop
// on: the check names what is wrong, and the program refuses the file with
// that reason instead of reading it.
#include <CImg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "blob_image.h"
#include "input_file.h"
#include "program_run.h"
#include "tiff_bytes.h"

namespace {

using cimg_library::CImg;
using cimg_library::CImgList;
using kest_test::blobImage;
using kest_test::Outcome;
using kest_test::readFile;
using kest_test::ScratchDir;
using kest_test::TiffBytes;
namespace fs = std::filesystem;

TiffBytes tiled(uint32_t w, uint32_t h, uint32_t tw, uint32_t th) {
    TiffBytes t = TiffBytes::grey(w, h);
    t.data(std::vector<uint8_t>(tw * th, 7)).drop(273).drop(278).drop(279);
    return t.field(322, TiffBytes::kLong, {tw})
        .field(323, TiffBytes::kLong, {th})
        .field(324, TiffBytes::kLong, {8})
        .field(325, TiffBytes::kLong, {tw * th});
}

// w x h pixels of `samples` 16-bit samples each, interleaved, with the
// photometric interpretation given.
TiffBytes samples16(uint32_t w, uint32_t h, uint16_t samples, uint16_t photometric) {
    TiffBytes t = TiffBytes::grey(w, h, 16);
    const uint32_t size = w * h * samples * 2;
    t.data(std::vector<uint8_t>(size, 7));
    return t.field(258, TiffBytes::kShort, std::vector<uint32_t>(samples, 16))
        .field(262, TiffBytes::kShort, {photometric})
        .field(277, TiffBytes::kShort, {samples})
        .field(279, TiffBytes::kLong, {size});
}

struct Case {
    const char* name;
    TiffBytes tiff;
    const char* defect;  // "" when the file is fine
};

std::vector<Case> cases() {
    return {
        {"grey8", TiffBytes::grey(5, 4), ""},
        {"grey16", TiffBytes::grey(5, 4, 16), ""},
        {"rgb16", samples16(3, 2, 3, 2), ""},
        {"square-tiles", tiled(16, 16, 16, 16), ""},
        {"strip-past-the-end", TiffBytes::grey(5, 4).field(273, TiffBytes::kLong, {100000}),
         "a damaged strip"},
        {"twelve-bits", TiffBytes::grey(4, 4, 12), "12 bits per sample"},
        // 5000 x 5000 pixels in a few bytes, stored or deflated (at most
        // 1032 bytes from one).
        {"declared-beyond-the-file",
         TiffBytes::grey(5, 4)
             .field(256, TiffBytes::kLong, {5000})
             .field(257, TiffBytes::kLong, {5000}),
         "5000 x 5000 pixels, more than the file could hold"},
        {"deflated-beyond-the-file",
         TiffBytes::grey(5, 4)
             .field(256, TiffBytes::kLong, {5000})
             .field(257, TiffBytes::kLong, {5000})
             .field(259, TiffBytes::kShort, {8}),
         "5000 x 5000 pixels, more than the file could hold"},
        {"float32", TiffBytes::grey(4, 4, 32).field(339, TiffBytes::kShort, {3}), ""},
        {"float16", TiffBytes::grey(4, 4, 16).field(339, TiffBytes::kShort, {3}),
         "16-bit floating-point samples"},
        {"float24", TiffBytes::grey(4, 4, 24).field(339, TiffBytes::kShort, {3}),
         "24-bit floating-point samples"},
        {"complex-int", TiffBytes::grey(4, 4, 32).field(339, TiffBytes::kShort, {5}),
         "complex samples"},
        {"complex-float", TiffBytes::grey(4, 4, 64).field(339, TiffBytes::kShort, {6}),
         "complex samples"},
        {"five-samples-three-channels", samples16(2, 2, 5, 5),
         "more samples per pixel than channels"},
        {"tiles-taller-than-wide", tiled(16, 32, 16, 32), "tiles smaller than their pixels"},
        {"subsampled-16-bit", samples16(4, 4, 3, 6), "strips shorter than their rows"},
    };
}

TEST(TiffCheck, NamesWhatTheImageLibraryCannotRead) {
    ScratchDir dir;
    for (const Case& c : cases()) {
        const fs::path path = dir.work() / (std::string(c.name) + ".tif");
        c.tiff.write(path.string());
        EXPECT_EQ(kest::InputFile(path.c_str()).defect(), c.defect) << c.name;
    }
}

TEST(TiffCheck, ProgramRefusesTheFileAndEndsTheRun) {
    ScratchDir dir;
    for (const Case& c : cases()) {
        if (*c.defect == '\0') continue;
        const std::string name = std::string(c.name) + ".tif";
        c.tiff.write((dir.work() / name).string());
        TiffBytes::grey(8, 8).write((dir.work() / "after.tif").string());
        fs::remove(dir.work() / "after.preprocessed.tif");
        const Outcome r = dir.run({"-i=0", name, "after.tif"});
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.out, "Reading '" + name + "'...\n");
        EXPECT_EQ(r.err, "Failed to read TIFF file '" + name + "': " + c.defect + ".\n");
        EXPECT_FALSE(fs::exists(dir.work() / (std::string(c.name) + ".preprocessed.tif")));
        EXPECT_FALSE(fs::exists(dir.work() / "after.preprocessed.tif"));
    }
}

// A time-lapse that lost its end, or one of whose pages cannot be read,
// is refused as a whole, as a single page that cannot be read is; it used
// to lose its last pages without a word and end with exit status 0.
TEST(TiffCheck, BrokenMultiPageFilesEndTheRun) {
    ScratchDir dir;
    const fs::path work = dir.work();
    CImgList<float> stack(blobImage(16, 16), blobImage(16, 16).mirror('x'), blobImage(16, 16));
    stack.save_tiff((work / "whole.tif").c_str());
    const std::string whole = readFile(work / "whole.tif");
    blobImage(8, 8).save_tiff((work / "after.tif").c_str());
    struct Row {
        std::string name;
        std::string bytes;
        std::string defect;
    };
    std::vector<Row> rows;
    for (const std::size_t cut : {20, 100, 300, 1200}) {
        rows.push_back({"cut" + std::to_string(cut) + ".tif", whole.substr(0, whole.size() - cut),
                        "the directory after page 2 cannot be read (the file is truncated or "
                        "damaged)"});
    }
    rows.push_back({"cut2200.tif", whole.substr(0, whole.size() - 2200),
                    "the directory after page 1 cannot be read (the file is truncated or "
                    "damaged)"});
    for (const Row& row : rows) {
        std::ofstream(work / row.name, std::ios::binary) << row.bytes;
        const Outcome r = dir.run({"-i=0", row.name, "after.tif"});
        EXPECT_EQ(r.status, 255) << row.name;
        EXPECT_EQ(r.err, "Failed to read TIFF file '" + row.name + "': " + row.defect + ".\n");
        EXPECT_FALSE(fs::exists(work / (fs::path(row.name).stem().string() + ".preprocessed.tif")));
        EXPECT_FALSE(fs::exists(work / "after.preprocessed.tif"));
    }
}

// A page whose strip cannot be read is named by its number.
TEST(TiffCheck, DamagedPageIsNamed) {
    ScratchDir dir;
    const fs::path path = dir.work() / "stack.tif";
    CImgList<float>(blobImage(16, 16), blobImage(16, 16)).save_tiff(path.c_str());
    // The second page's first strip moved past the end of the file: the
    // entry of its strip offsets holds the offset, or where the offsets are.
    std::string bytes = readFile(path);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetDirectory(tif, 1));
    const uint64_t directory = TIFFCurrentDirOffset(tif);
    TIFFClose(tif);
    const auto get = [&](std::size_t at, int n) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, n);
        return v;
    };
    const uint32_t entries = get(directory, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        const std::size_t entry = directory + 2 + 12 * e;
        if (get(entry, 2) != TIFFTAG_STRIPOFFSETS) continue;
        const std::size_t first = get(entry + 4, 4) == 1 ? entry + 8 : get(entry + 8, 4);
        const uint32_t far = 1u << 30;
        std::memcpy(bytes.data() + first, &far, 4);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(kest::InputFile(path.c_str()).defect(), "page 2: a damaged strip");
}

// Grey stored with 0 as white is the picture its stored values' negative
// shows: restored, it gives the bits that the same picture stored with 0
// as black gives. It used to be restored as its negative.
TEST(TiffCheck, WhiteIsZeroReadsAsBlackIsZero) {
    ScratchDir dir;
    const CImg<float> blob = blobImage(16, 16);
    struct Row {
        const char* name;
        uint16_t bits, format;
        double white;  // the value that white takes when 0 is black
    };
    const Row rows[] = {
        {"u8", 8, 1, 255}, {"u16", 16, 1, 65535}, {"s16", 16, 2, -1}, {"f32", 32, 3, 0}};
    for (const Row& row : rows) {
        const std::string white = std::string(row.name) + "-white.tif";
        const std::string black = std::string(row.name) + "-black.tif";
        for (const bool isWhite : {true, false}) {
            TiffBytes t = TiffBytes::grey(16, 16, row.bits);
            std::vector<uint8_t> data;
            cimg_forXY(blob, x, y) {
                const double v = std::floor(blob(x, y) * 4);
                const double stored = isWhite ? (row.format == 3 ? -v : row.white - v) : v;
                uint8_t bytes[4] = {};
                if (row.format == 3) {
                    const float f = static_cast<float>(stored);
                    std::memcpy(bytes, &f, 4);
                } else {
                    const int64_t i = static_cast<int64_t>(stored);
                    std::memcpy(bytes, &i, 4);
                }
                data.insert(data.end(), bytes, bytes + row.bits / 8);
            }
            t.data(data).field(339, TiffBytes::kShort, {row.format});
            t.field(262, TiffBytes::kShort, {isWhite ? 0u : 1u});
            t.write((dir.work() / (isWhite ? white : black)).string());
        }
        const Outcome r = dir.run({"-m=20", "-n", white, black});
        ASSERT_EQ(r.status, 0) << row.name << ": " << r.err;
        const std::string fromWhite =
            readFile(dir.work() / (std::string(row.name) + "-white.preprocessed.tif"));
        EXPECT_FALSE(fromWhite.empty());
        EXPECT_EQ(fromWhite,
                  readFile(dir.work() / (std::string(row.name) + "-black.preprocessed.tif")))
            << row.name;
    }
}

}  // namespace
