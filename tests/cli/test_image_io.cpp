// Which name a result gets.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "image_io.h"

namespace {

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

}  // namespace
