// The door for inputs: every format the program reads is sized from its
// header alone, read as the image library reads it, and refused as
// truncated when the file holds less than its header declares, instead of
// being read with the missing part as zeros.
#include <CImg.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blob_image.h"
#include "input_file.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
using cimg_library::CImgList;
using kest_test::blobImage;
using kest_test::Outcome;
using kest_test::readFile;
using kest_test::ScratchDir;
namespace fs = std::filesystem;

struct Written {
    const char* name;
    std::function<void(const std::string&)> write;
};

// Files in every format the program reads, as the image library (or a
// user's text editor) writes them.
std::vector<Written> files() {
    const CImg<float> grey = blobImage(13, 9);
    const CImg<unsigned char> bytes(grey.get_normalize(0, 255));
    CImg<unsigned char> colour(bytes.get_resize(-100, -100, 1, 3));
    colour.get_shared_channel(2) /= 3;
    return {
        {"grey.pgm", [=](const std::string& p) { bytes.save_pnm(p.c_str()); }},
        {"grey16.pgm", [=](const std::string& p) { (grey * 1000).save_pnm(p.c_str()); }},
        {"colour.ppm", [=](const std::string& p) { colour.save_pnm(p.c_str()); }},
        {"bits.pbm", [=](const std::string& p) { (grey.get_threshold(25)).save_pnm(p.c_str()); }},
        {"text.pgm",
         [](const std::string& p) {
             std::ofstream(p) << "P2\n# a comment\n4 3\n255\n1 2 3 4\n5 6 7 8\n9 10 11 12\n";
         }},
        {"text.ppm",
         [](const std::string& p) {
             std::ofstream(p) << "P3 2 2 255\n1 2 3 4 5 6\n7 8 9 10 11 12\n";
         }},
        {"text.pbm", [](const std::string& p) { std::ofstream(p) << "P1\n3 2\n0 1 0\n1 0 1\n"; }},
        {"floats.pnk", [=](const std::string& p) { grey.save_pnk(p.c_str()); }},
        {"grey.bmp", [=](const std::string& p) { bytes.save_bmp(p.c_str()); }},
        {"grey.pfm", [=](const std::string& p) { grey.save_pfm(p.c_str()); }},
        {"colour.pfm", [=](const std::string& p) { CImg<float>(colour).save_pfm(p.c_str()); }},
        {"grey.cimg", [=](const std::string& p) { grey.save_cimg(p.c_str()); }},
        {"two.cimg",
         [=](const std::string& p) {
             CImgList<float>(grey, blobImage(5, 11)).save_cimg(p.c_str());
         }},
        {"plain", [=](const std::string& p) { grey.save_cimg(p.c_str()); }},
        {"grey.asc", [=](const std::string& p) { grey.save_ascii(p.c_str()); }},
        {"grey.png", [=](const std::string& p) { bytes.save_png(p.c_str()); }},
        {"grey.tif", [=](const std::string& p) { grey.save_tiff(p.c_str()); }},
    };
}

// The pages as the door reads them are the image library's own reading
// by file name, value for value, and the header declared their sizes.
TEST(InputFile, ReadsEachFormatAsTheImageLibraryDoes) {
    ScratchDir dir;
    for (const Written& f : files()) {
        const std::string path = (dir.work() / f.name).string();
        f.write(path);
        kest::InputFile file(path.c_str());
        EXPECT_EQ(file.defect(), "") << f.name;
        CImgList<double> pages;
        file.read(pages);
        ASSERT_EQ(pages.size(), 1u) << f.name;
        const CImg<double> own(path.c_str());
        ASSERT_TRUE(pages[0].is_sameXYZC(own)) << f.name;
        EXPECT_EQ(std::memcmp(pages[0].data(), own.data(), own.size() * sizeof(double)), 0)
            << f.name;
        ASSERT_EQ(file.pages().size(), 1u) << f.name;
        EXPECT_EQ(file.pages()[0].width, own.width()) << f.name;
        EXPECT_EQ(file.pages()[0].height, own.height()) << f.name;
        EXPECT_EQ(file.pages()[0].depth, own.depth()) << f.name;
    }
}

// Every file above, short of its last bytes: a binary format by its size,
// a text format by the values it holds.
TEST(InputFile, ShortFilesAreTruncated) {
    ScratchDir dir;
    for (const Written& f : files()) {
        const std::string path = (dir.work() / f.name).string();
        f.write(path);
        const std::string whole = readFile(path);
        // A text file loses its last line, a binary one its last bytes.
        const std::size_t lastLine = whole.find_last_of('\n', whole.size() - 2);
        const bool text =
            std::string(f.name).rfind("text", 0) == 0 || fs::path(f.name).extension() == ".asc";
        // A TIFF file's directory comes last: without it, nothing is there.
        const std::size_t lost = fs::path(f.name).extension() == ".tif" ? 40 : 3;
        const std::string cut = whole.substr(0, text ? lastLine + 1 : whole.size() - lost);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << cut;
        const std::string defect = kest::InputFile(path.c_str()).defect();
        const fs::path ext = fs::path(f.name).extension();
        if (ext == ".png" || ext == ".tif") {
            EXPECT_NE(defect, "") << f.name;  // in libpng's or libtiff's words
        } else {
            EXPECT_EQ(defect.rfind("truncated: its header declares ", 0), 0u)
                << f.name << ": " << defect;
        }
    }
}

// Headers that declare what the file cannot be: refused by the door before
// the image library could allocate for them or read past their end.
TEST(InputFile, DamagedHeadersAreNamed) {
    ScratchDir dir;
    const std::pair<const char*, std::string> cases[] = {
        {"no-size.pgm", "P5\n"},
        {"no-size.pfm", "Pf\n"},
        {"negative.pfm", "Pf\n-3 4\n-1.0\n"},
        {"no-size.asc", "\n1 2 3\n"},
        {"type.cimg", "1 complex little_endian\n1 1 1 1\nxxxxxxxx"},
        {"no-size.cimg", "2 float little_endian\n"},
        {"packed.cimg", "1 float little_endian\n2 2 1 1 #16\n0123456789abcdef"},
        {"wrapping.cimg", "1 uint8 little_endian\n65536 65536 1 1\n"},
        {"rle.bmp",
         std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x08\0\x01",
                     31) +
             std::string(23, '\0')},
        {"many-colours.bmp",
         std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x08\0\0",
                     31) +
             std::string(15, '\0') + std::string("\xff\xff\xff\x0f", 4) + std::string(4, '\0')},
    };
    const char* expected[] = {
        "no width and height in its header",
        "no width and height in its header",
        "no width and height in its header",
        "no image size in its first line",
        "no image list in its first line",
        "truncated: its header declares 2 images, the file holds 0",
        "compressed data",
        "image 1 of more values than it can hold",
        "run-length compressed pixels",
        "truncated: its header declares 1073741828 bytes of colours and pixels, the file holds 0",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = (dir.work() / cases[i].first).string();
        std::ofstream(path, std::ios::binary) << cases[i].second;
        EXPECT_EQ(kest::InputFile(path.c_str()).defect(), expected[i]) << cases[i].first;
    }
}

// The program ends the run at a truncated file, in the words of the door,
// before any work and without a result; it used to restore PFM, .cimg and
// .asc files with their missing part as zeros and to say of short PGM and
// BMP files only that their format was not recognised.
TEST(InputFile, ProgramRefusesTruncatedFiles) {
    ScratchDir dir;
    const CImg<float> grey = blobImage(16, 16);
    grey.save_tiff((dir.work() / "after.tif").c_str());
    const std::pair<const char*, const char*> rows[] = {
        {"cut.pgm",
         "Failed to read PNM file 'cut.pgm': truncated: its header declares 256 bytes "
         "of pixels, the file holds 156.\n"},
        {"cut.bmp",
         "Failed to read BMP file 'cut.bmp': truncated: its header declares 768 bytes "
         "of pixels, the file holds 668.\n"},
        {"cut.pfm",
         "Failed to read PFM file 'cut.pfm': truncated: its header declares 1024 bytes "
         "of pixels, the file holds 924.\n"},
        {"cut.cimg",
         "Failed to read .cimg file 'cut.cimg': truncated: its header declares 1024 "
         "bytes of pixels, the file holds 924.\n"},
        {"cut.asc",
         "Failed to read .asc file 'cut.asc': truncated: its header declares 256 "
         "pixels, the file holds 240.\n"},
    };
    const CImg<unsigned char> bytes(grey.get_normalize(0, 255));
    bytes.save_pnm((dir.work() / "cut.pgm").c_str());
    bytes.save_bmp((dir.work() / "cut.bmp").c_str());
    grey.save_pfm((dir.work() / "cut.pfm").c_str());
    grey.save_cimg((dir.work() / "cut.cimg").c_str());
    grey.save_ascii((dir.work() / "cut.asc").c_str());
    for (const auto& [name, err] : rows) {
        const fs::path path = dir.work() / name;
        std::string whole = readFile(path);
        if (fs::path(name).extension() == ".asc") {
            // The last row of 16 values.
            whole.erase(whole.find_last_of('\n', whole.size() - 2) + 1);
        } else {
            whole.resize(whole.size() - 100);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
        const Outcome r = dir.run({"-i=0", name, "after.tif"});
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_EQ(r.out, "Reading '" + std::string(name) + "'...\n");
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(
            fs::exists(dir.work() / (fs::path(name).stem().string() + ".preprocessed.tif")));
        EXPECT_FALSE(fs::exists(dir.work() / "after.preprocessed.tif"));
    }
}

}  // namespace
