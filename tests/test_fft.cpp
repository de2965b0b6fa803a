// The FFT restorations are reported as unsupported and touch nothing.
#include <gtest/gtest.h>

#include <vector>

#include "libkest.h"

namespace {

TEST(FftRestoration, ReportsNotSupportedAndLeavesOutAlone) {
    const std::vector<float> in = {1, 2, 3, 4, 5, 6};
    std::vector<float> out(6, -3.5f);
    EXPECT_EQ(kestPreconditionPhaseFft(out.data(), in.data(), 3, 2), KEST_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(kestPreconditionDicFft(out.data(), in.data(), 3, 2, 7, true, 0.5f, 2.0f, 45.0f),
              KEST_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(out, std::vector<float>(6, -3.5f));

    // No argument is looked at, null buffers and nonsense sizes included.
    EXPECT_EQ(kestPreconditionPhaseFft(nullptr, nullptr, -1, 0), KEST_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(kestPreconditionDicFft(nullptr, nullptr, 0, -5, 0, false, -1, 0, 0),
              KEST_ERROR_NOT_SUPPORTED);

    char text[64];
    kestGetErrorString(KEST_ERROR_NOT_SUPPORTED, text, sizeof text);
    EXPECT_STREQ(text, "Feature not implemented or not supported");
}

}  // namespace
