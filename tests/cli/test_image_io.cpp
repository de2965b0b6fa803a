// Which name a result gets, and what the float TIFF that holds it contains.
#include <CImg.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "image_io.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
using cimg_library::CImgList;

TEST(OutputPath, CutsOnlyTheFileNamesExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/img.tif", "a/b/img.preprocessed.tif"},
        {"img", "img.preprocessed.tif"},
        {"a/b.c/img", "a/b.c/img.preprocessed.tif"},
        {"./img", "./img.preprocessed.tif"},
        {"../data/img.png", "../data/img.preprocessed.tif"},
        {"x.preprocessed.tif", "x.preprocessed.preprocessed.tif"},
        {"a.b.c", "a.b.preprocessed.tif"},
        {"/abs/dir.d/f.tiff", "/abs/dir.d/f.preprocessed.tif"},
    };
    for (const auto& c : cases) EXPECT_EQ(kest::outputPath(c.first, ""), c.second) << c.first;
    // A given path is used exactly; its extension chooses the format.
    EXPECT_EQ(kest::outputPath("a.tif", "out/x.png"), "out/x.png");
    EXPECT_EQ(kest::outputPath("a.tif", "x"), "x");
}

// The float TIFF, encoded in memory, is byte for byte what the image
// library's own save by name writes, for one channel and for several,
// whatever the values, and for several pages.
TEST(SaveImage, FloatTiffIsTheImageLibrarysOwn) {
    const kest_test::ScratchDir dir;
    CImg<float> gray(7, 5), colour(4, 3, 1, 3);
    cimg_forXY(gray, x, y) gray(x, y) = 0.01f * static_cast<float>(x * 13 + y * 7) - 0.2f;
    colour.rand(-3.0f, 3.0f);
    for (const CImg<float>* img : {&gray, &colour}) {
        const std::string expected = (dir.work() / "expected.tif").string();
        const std::string written = (dir.work() / "written.tif").string();
        img->save(expected.c_str(), -1);
        kest::saveImage(*img, written);
        EXPECT_EQ(kest_test::readFile(written), kest_test::readFile(expected));
    }
    // Pages of several sizes in one file, as the image library writes a list.
    const CImgList<float> pages(gray, colour, gray.get_transpose());
    const std::string expected = (dir.work() / "expected.tif").string();
    const std::string written = (dir.work() / "written.tif").string();
    pages.save_tiff(expected.c_str());
    kest::savePages(pages, written);
    EXPECT_EQ(kest_test::readFile(written), kest_test::readFile(expected));
}

}  // namespace
