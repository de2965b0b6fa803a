// TIFF files that the image library's reader would crash, overrun or loop
// on: the check names what is wrong, and the program refuses the file with
// that reason instead of reading it.
#include <gtest/gtest.h>

#include <string>

#include "program_run.h"
#include "tiff_bytes.h"
#include "tiff_check.h"

namespace {

using kest_test::Outcome;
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
        EXPECT_EQ(kest::tiffDefect(path.c_str()), c.defect) << c.name;
    }
}

TEST(TiffCheck, NoTiffIsNoDefect) {
    ScratchDir dir;
    std::ofstream(dir.work() / "text.tif") << "not an image\n";
    std::ofstream(dir.work() / "empty.tif");
    for (const char* name : {"text.tif", "empty.tif", "missing.tif", "."}) {
        EXPECT_EQ(kest::tiffDefect((dir.work() / name).c_str()), "") << name;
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

}  // namespace
