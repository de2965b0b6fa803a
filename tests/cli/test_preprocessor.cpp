// Settings and the pipeline steps that run without a
// restoration (modality 0), on images built in memory.
#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "preprocessor.h"

namespace {

using cimg_library::CImg;

// Pins every default, so a changed default fails here rather than quietly changing what runs
// produce.
TEST(Settings, DefaultsInForce) {
    const kest::PreprocessorSettings s;
    EXPECT_TRUE(s.normalize);
    EXPECT_EQ(s.denoiseMethod, kest::DenoiseMethod::None);
    EXPECT_EQ(s.flattenMethod, kest::FlattenMethod::Diffusion);
    EXPECT_EQ(s.gaussSigma, 0.5);
    EXPECT_EQ(s.intensitySigma, 0.1);
    EXPECT_EQ(s.spatialSigma, 2.0);
    EXPECT_EQ(s.diffuseSigma, 50.0);
    EXPECT_EQ(s.medianRadius, 1);
    EXPECT_EQ(s.intensityStep, -50);
    EXPECT_EQ(s.spatialStep, -50);
    EXPECT_EQ(s.diffuseIt, 0);
    EXPECT_EQ(s.xxOrder, 2);
    EXPECT_EQ(s.xyOrder, 2);
    EXPECT_EQ(s.yyOrder, 2);
    EXPECT_FALSE(s.divide);
    EXPECT_EQ(s.modality, kest::Modality::Dic);
    EXPECT_FALSE(s.invert);
    EXPECT_EQ(s.maxIt, 10000);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_EQ(s.alpha, 0.2);
    EXPECT_EQ(s.sparsity, 0.001);
    EXPECT_EQ(s.smoothness, 0.5);
    EXPECT_EQ(s.tol, 1e-6);
    EXPECT_EQ(s.haloAmount, 1.0);
    EXPECT_EQ(s.haloContrast, 0.1);
    EXPECT_EQ(s.haloSigmaRatio, 1.25);
    EXPECT_EQ(s.haloSigma, 2.0);
    EXPECT_EQ(s.softness, 1.0);
    EXPECT_EQ(s.angle, 45.0);
}

// A grey ramp with values 1..w*h, so that no two pixels are equal.
CImg<float> ramp(int w, int h, int channels = 1) {
    CImg<float> img(w, h, 1, channels);
    // Channel c is offset by 1000 * c, which keeps the channels apart. For example, ramp(17, 15)
    // holds 1..255 in its first channel and 1001..1255 in a second one.
    cimg_forXYC(img, x, y, c) img(x, y, 0, c) = static_cast<float>(1 + x + w * y + 1000 * c);
    return img;
}

// Only the steps before and after the restoration; nothing reaches the library.
struct Pipeline : ::testing::Test {
    // One Preprocessor serves a whole test. Each precondition call overwrites imgFlat and imgOut.
    kest::Preprocessor kest;
    CImg<float> imgFlat, imgOut;
    // With modality None, precondition stops after flattening, so no case depends on the
    // restoration library.
    void SetUp() override { kest.modality = kest::Modality::None; }
};

TEST_F(Pipeline, ScalesDownAndBack) {
    struct Case {
        double scale;
        int width, height;  // of the result for a 17 x 15 input
    };
    // Every scale must hand back the input's 17 x 15, and the result must span exactly 0 to 1.
    const Case cases[] = {
        {1.0, 17, 15},  {0.5, 17, 15},  // halved and doubled, then the last column and row repeated
        {0.25, 17, 15}, {1.234, 17, 15}, {3.0, 17, 15},
    };
    for (const auto& c : cases) {
        kest.scale = c.scale;
        // The ramp is built anew for each case, so no case reads another's output.
        ASSERT_TRUE(kest.precondition(ramp(17, 15), imgFlat, imgOut)) << c.scale;
        EXPECT_EQ(imgOut.width(), c.width) << c.scale;
        EXPECT_EQ(imgOut.height(), c.height) << c.scale;
        EXPECT_EQ(imgOut.min(), 0.0f) << c.scale;
        EXPECT_EQ(imgOut.max(), 1.0f) << c.scale;
    }
    kest.scale = 0.5;
    ASSERT_TRUE(kest.precondition(ramp(17, 15), imgFlat, imgOut));
    // After halving and doubling, the repeated last column and row make column 16 a copy of column
    // 15 and row 14 a copy of row 13.
    for (int y = 0; y < 15; ++y) EXPECT_EQ(imgOut(16, y), imgOut(15, y)) << y;
    for (int x = 0; x < 17; ++x) EXPECT_EQ(imgOut(x, 14), imgOut(x, 13)) << x;
}

TEST_F(Pipeline, RefusesScalesThatEmptyOrOverflowTheImage) {
    struct Case {
        double scale;
        int width, height;
        const char* message;
    };
    // On 17 x 15, scales of 0.001 and 0.004 are far below one pixel. Width 1 or height 1 at 0.5
    // halves a single pixel away. The scale 3e7 as a percentage is 3e9, past an int's 2147483647.
    // The scale 2e6 gives 2e8, which fits, but 2e8 x 17 = 3.4e9 does not.
    const Case cases[] = {
        {0.001, 17, 15, "Scaling failed: scale 0.001 leaves an empty image.\n"},
        {0.004, 17, 15, "Scaling failed: scale 0.004 leaves an empty image.\n"},
        {0.5, 1, 15, "Scaling failed: scale 0.5 leaves an empty image.\n"},
        {0.5, 17, 1, "Scaling failed: scale 0.5 leaves an empty image.\n"},
        {3e7, 17, 15, "Scaling failed: scale 3e+07 is too large.\n"},
        // The percentage fits an int, percentage x width does not.
        {2e6, 17, 15, "Scaling failed: scale 2e+06 is too large.\n"},
        {1.79769e308, 2, 2, "Scaling failed: scale 1.79769e+308 is too large.\n"},
    };
    for (const auto& c : cases) {
        kest.scale = c.scale;
        // The capture is opened and read within each case, so every message is compared on its
        // own.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(kest.precondition(ramp(c.width, c.height), imgFlat, imgOut)) << c.scale;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // The smallest scale that still leaves a pixel is carried out.
    kest.scale = 0.005;
    EXPECT_TRUE(kest.precondition(ramp(17, 15), imgFlat, imgOut));
    EXPECT_EQ(imgOut.width(), 17);
}

TEST_F(Pipeline, WithoutFlatteningSubtractsTheMean) {
    // MeanSubtraction replaces the default diffusive flattening, so the expected values can be
    // worked out by hand.
    kest.flattenMethod = kest::FlattenMethod::MeanSubtraction;
    kest.normalize = false;
    const CImg<float> input = ramp(5, 4);
    ASSERT_TRUE(kest.precondition(input, imgFlat, imgOut));
    // Normalised ramp 0..1 in 20 equal steps; its mean is 0.5.
    ASSERT_EQ(imgOut.width(), 5);
    ASSERT_EQ(imgOut.height(), 4);
    cimg_forXY(imgOut, x, y) {
        // Pixel (x, y) holds 1 + x + 5y, which normalises to (x + 5y) / 19. The values 0..19 over
        // 19 average 9.5 / 19 = 0.5. For example, pixel (4, 3) gives 19 / 19 - 0.5 = 0.5.
        EXPECT_NEAR(imgOut(x, y), (x + 5 * y) / 19.0f - 0.5f, 1e-6f) << x << "," << y;
    }
}

TEST_F(Pipeline, DividingByAZeroFlatFieldGivesZero) {
    // A constant image normalises to 0 everywhere, and so does its blur.
    kest.divide = true;
    kest.normalize = false;
    // With divide set and the default Diffusion flattening, imgFlat receives the flat field that
    // the image is divided by.
    ASSERT_TRUE(kest.precondition(CImg<float>(8, 8, 1, 1, 3.0f), imgFlat, imgOut));
    EXPECT_EQ(imgFlat.max(), 0.0f);
    // A zero flat field must give 0 here, not an infinity or NaN.
    cimg_forXY(imgOut, x, y) EXPECT_EQ(imgOut(x, y), 0.0f) << x << "," << y;

    // Where the flat field is not 0: pixel / flat - 1.
    const CImg<float> input = ramp(8, 8);
    ASSERT_TRUE(kest.precondition(input, imgFlat, imgOut));
    const CImg<float> normalised = input.get_normalize(0.0f, 1.0f);
    cimg_forXY(imgOut, x, y) {
        // For example, where the flat field is 0.5 and the normalised pixel is 0.6, the expected
        // value is 0.6 / 0.5 - 1 = 0.2.
        EXPECT_FLOAT_EQ(imgOut(x, y), normalised(x, y) / imgFlat(x, y) - 1.0f);
    }
}

TEST_F(Pipeline, NoRestorationKeepsEveryChannel) {
    kest.flattenMethod = kest::FlattenMethod::MeanSubtraction;
    // The three channels hold 1..30, 1001..1030 and 2001..2030. All three survive, and the result
    // as a whole spans exactly 0 to 1.
    ASSERT_TRUE(kest.precondition(ramp(6, 5, 3), imgFlat, imgOut));
    EXPECT_EQ(imgOut.spectrum(), 3);
    EXPECT_EQ(imgOut.min(), 0.0f);
    EXPECT_EQ(imgOut.max(), 1.0f);
}

TEST_F(Pipeline, DenoisersAnnounceThemselvesAndKeepValuesFinite) {
    struct Case {
        kest::DenoiseMethod method;
        int spatialStep, intensityStep;
        const char* line;
    };
    // The Bilateral cases cover the default negative steps, one positive with one negative, and
    // two zero steps.
    const Case cases[] = {
        {kest::DenoiseMethod::Median, -50, -50, "Performing median filtering...\n"},
        {kest::DenoiseMethod::Bilateral, -50, -50,
         "Performing Bilateral filtering...\n"},  // the default grid
        {kest::DenoiseMethod::Bilateral, 3, -10, "Performing Bilateral filtering...\n"},
        {kest::DenoiseMethod::Bilateral, 0, 0, "Performing Bilateral filtering...\n"},
        {kest::DenoiseMethod::Gaussian, -50, -50, "Performing Gaussian filtering...\n"},
    };
    CImg<float> noisy(48, 40);
    // One random image serves every case, so the cases differ only in the denoiser and its steps.
    noisy.rand(0.0f, 1.0f);
    for (const auto& c : cases) {
        kest.denoiseMethod = c.method;
        kest.spatialStep = c.spatialStep;
        kest.intensityStep = c.intensityStep;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(kest.precondition(noisy, imgFlat, imgOut)) << static_cast<int>(c.method);
        // Each denoiser prints its own line, followed by the line of the default diffusive
        // flattening.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(c.line) + "Performing diffusive flattening...\n");
        EXPECT_EQ(imgOut.width(), 48);
        // ASSERT inside the pixel loop stops at the first non-finite value, so one bad case
        // reports once instead of once per pixel.
        cimg_for(imgOut, p, float) ASSERT_TRUE(std::isfinite(*p)) << static_cast<int>(c.method);
    }
}

TEST_F(Pipeline, MedianWindowFollowsTheRadius) {
    // A 3 x 3 bright block survives a 3 x 3 median and vanishes in a 5 x 5 one.
    CImg<float> block(12, 12, 1, 1, 0.0f);
    for (int y = 4; y <= 6; ++y)
        for (int x = 4; x <= 6; ++x) block(x, y) = 1.0f;
    // With radius 2 a 3 x 3 window at the corner also holds eight zeros, so this pixel alone does
    // not decide the comparison below.
    block(0, 0) = 0.5f;  // keeps the image from being constant after the filter
    kest.denoiseMethod = kest::DenoiseMethod::Median;
    kest.flattenMethod = kest::FlattenMethod::MeanSubtraction;
    kest.normalize = false;
    for (int radius : {1, 2}) {
        kest.medianRadius = radius;
        ASSERT_TRUE(kest.precondition(block, imgFlat, imgOut));
        // Mean subtraction shifts every pixel by the same amount, and subtracting the background
        // pixel (10, 10) cancels that shift. With radius 1 the 3 x 3 window at (5, 5) holds 9
        // ones. With radius 2 the 5 x 5 window holds only 9 ones among 25, so its median is the
        // background.
        const float centre = imgOut(5, 5) - imgOut(10, 10);
        if (radius == 1)
            EXPECT_GT(centre, 0.0f) << radius;
        else
            EXPECT_EQ(centre, 0.0f) << radius;
    }
}

TEST_F(Pipeline, MedianOfImagesNarrowerThanTheWindow) {
    // The median of each pixel's window, cut at the borders.
    const auto expected = [](const CImg<float>& img, int radius) {
        CImg<float> out(img.width(), img.height());
        cimg_forXY(out, x, y) {
            // The window is clipped to the image. For example, at x = 0 with radius 2 on a width
            // of 3, only columns 0..2 are taken.
            out(x, y) = img.get_crop(std::max(0, x - radius), std::max(0, y - radius),
                                     std::min(img.width() - 1, x + radius),
                                     std::min(img.height() - 1, y + radius))
                            .median();
        }
        return out;
    };
    kest.denoiseMethod = kest::DenoiseMethod::Median;
    kest.flattenMethod = kest::FlattenMethod::MeanSubtraction;
    kest.normalize = false;
    struct Case {
        int w, h, medianRadius;
    };
    // In every case the window reaches past the image. For example, 1 x 9 at radius 1 is a 3-wide
    // window on one column, 3 x 9 at radius 3 is 7 wide on 3 columns, and 9 x 1 is a single row.
    const Case cases[] = {{1, 9, 1}, {2, 9, 2}, {3, 12, 2}, {3, 9, 3}, {5, 8, 3}, {9, 1, 1}};
    for (const auto& c : cases) {
        kest.medianRadius = c.medianRadius;
        const int radius = std::max(1, c.medianRadius);
        CImg<float> input(c.w, c.h);
        // Values run 0..10. Along a row neighbours differ by 7 mod 11, and down a column by 5 mod
        // 11, so no two neighbours are equal.
        cimg_forXY(input, x, y) input(x, y) = static_cast<float>((x * 7 + y * 5) % 11);
        ASSERT_TRUE(kest.precondition(input, imgFlat, imgOut)) << c.w << "x" << c.h;
        CImg<float> want = expected(input.get_normalize(0.0f, 1.0f), radius);
        // The expectation follows the same path as the pipeline: normalise, take the clipped
        // median, then subtract the mean.
        want -= static_cast<float>(want.mean());
        ASSERT_EQ(imgOut.width(), c.w);
        ASSERT_EQ(imgOut.height(), c.h);
        cimg_forXY(imgOut, x, y) {
            EXPECT_NEAR(imgOut(x, y), want(x, y), 1e-6f)
                << c.w << "x" << c.h << " at " << x << "," << y;
        }
    }
}

TEST_F(Pipeline, BilateralRefusesWhatItCannotGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float pixel;  // at (3, 2)
        double spatialSigma, intensitySigma;
        const char* err;  // "" when filtered
    };
    // The cases are a non-finite pixel of each kind, sigmas that are NaN, infinite or too far from
    // zero, and sigmas that are negative or zero, which are accepted.
    const Case cases[] = {
        {nan, 2.0, 0.1, "Denoising failed: the image holds values that are not finite.\n"},
        {inf, 2.0, 0.1, "Denoising failed: the image holds values that are not finite.\n"},
        {-inf, 2.0, 0.1, "Denoising failed: the image holds values that are not finite.\n"},
        {0.5f, nan, 0.1,
         "Denoising failed: spatial sigma nan and intensity sigma 0.1 with their steps give no "
         "usable grid.\n"},
        {0.5f, 2.0, inf,
         "Denoising failed: spatial sigma 2 and intensity sigma inf with their steps give no "
         "usable grid.\n"},
        {0.5f, 1e30, 0.1,
         "Denoising failed: spatial sigma 1e+30 and intensity sigma 0.1 with their steps give no "
         "usable grid.\n"},
        {0.5f, 2.0, -1e30,
         "Denoising failed: spatial sigma 2 and intensity sigma -1e+30 with their steps give no "
         "usable grid.\n"},
        // Negative sigmas are percentages of the extent; 0 leaves the image alone.
        {0.5f, -10.0, -5.0, ""},
        {0.5f, 0.0, 0.1, ""},
        {0.5f, 2.0, 0.0, ""},
    };
    kest.denoiseMethod = kest::DenoiseMethod::Bilateral;
    for (const auto& c : cases) {
        CImg<float> input = ramp(12, 10);
        // The bad value goes into a fresh ramp each time, so only one pixel is ever off.
        input(3, 2) = c.pixel;
        kest.spatialSigma = c.spatialSigma;
        kest.intensitySigma = c.intensitySigma;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool done = kest.precondition(input, imgFlat, imgOut);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // The call must succeed exactly when no error message is expected.
        EXPECT_EQ(done, *c.err == '\0') << c.spatialSigma << " " << c.intensitySigma;
        // On refusal the announcement is the only standard-output line. No flattening line follows
        // it, so the pipeline stops as soon as the denoiser fails.
        if (*c.err != '\0')
            EXPECT_EQ(out, "Performing Bilateral filtering...\n");
        else
            cimg_for(imgOut, p, float) ASSERT_TRUE(std::isfinite(*p));
    }
}

}  // namespace
