// The program on the real microscopy samples, when they are at hand: every
// image comes back as a finite, normalised, single-channel float TIFF of its
// own size, restored as DIC and as phase contrast.
#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using cimg_library::CImg;
namespace fs = std::filesystem;

// The solver's iteration limit is capped: these tests check the road, not
// the convergence.
const char* const kCap = "--max-it=20";

// The phase-contrast model of a full frame takes most of a minute to build in
// a debug build, so that road runs at a quarter of the size; the result is
// scaled back to the input's size.
const char* const kQuarter = "--scale=0.25";

std::vector<fs::path> samples() {
    std::vector<fs::path> found;
    const char* shared = std::getenv("KEST_SHARED_DIR");
    if (shared == nullptr) return found;
    const fs::path folder = fs::path(shared) / "samples";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return found;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const bool image = (name.rfind("dic-", 0) == 0 || name.rfind("phc-", 0) == 0) &&
                           entry.path().extension() == ".tif";
        const bool truth = name.find("-mask.tif") != std::string::npos ||
                           name.find("-outline.tif") != std::string::npos;
        if (image && !truth) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The samples are restored side by side, one process each.
void restoreEverySample(const std::vector<std::string>& options, bool quarter) {
    const auto inputs = samples();
    if (inputs.empty()) GTEST_SKIP() << "No samples: KEST_SHARED_DIR/samples is absent or empty.";
    kest_test::ScratchDir dir;
    std::vector<fs::path> outputs;
    std::vector<std::future<kest_test::Outcome>> runs;
    for (const auto& input : inputs) {
        outputs.push_back(dir.work() / (input.stem().string() + ".restored.tif"));
        std::vector<std::string> args = options;
        if (quarter) args.push_back(kQuarter);
        args.push_back(kCap);
        args.push_back("-o=" + outputs.back().string());
        args.push_back(input.string());
        runs.push_back(std::async(std::launch::async, [&dir, args] { return dir.run(args); }));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path& input = inputs[i];
        const kest_test::Outcome r = runs[i].get();
        EXPECT_EQ(r.status, 0) << input << "\n" << r.err;
        EXPECT_TRUE(r.out.find("Done.\n") != std::string::npos) << input;

        CImg<float> original;
        original.load_tiff(input.c_str());
        const auto layout = kest_test::tiffLayout(outputs[i]);
        ASSERT_TRUE(layout.opened) << input;
        EXPECT_EQ(layout.width, static_cast<uint32_t>(original.width())) << input;
        EXPECT_EQ(layout.height, static_cast<uint32_t>(original.height())) << input;
        EXPECT_EQ(layout.bitsPerSample, 32) << input;
        EXPECT_EQ(layout.sampleFormat, SAMPLEFORMAT_IEEEFP) << input;
        EXPECT_EQ(layout.samplesPerPixel, 1) << input;

        CImg<float> restored;
        restored.load_tiff(outputs[i].c_str());
        bool finite = true;
        cimg_for(restored, p, float) finite = finite && std::isfinite(*p);
        EXPECT_TRUE(finite) << input;
        EXPECT_EQ(restored.min(), 0.0f) << input;
        EXPECT_EQ(restored.max(), 1.0f) << input;
    }
}

TEST(Samples, RestoredAsDic) { restoreEverySample({}, false); }

TEST(Samples, RestoredAsPhaseContrast) { restoreEverySample({"-i=2"}, true); }

}  // namespace
