// PSF kernels: radius rules, phase-contrast and DIC generators, the exports.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "libkest.h"
#include "psf.h"

namespace {

// Fills a (2r+1)^2 buffer with 99 before the export runs, so any tap it leaves unwritten shows up
// as 99 in the comparisons; radius 1 gives 9 taps. A status other than KEST_OK is reported, but
// the kernel is still returned.
std::vector<float> phaseKernel(int radius, bool invert, float amplitude, float ratio, float sigma,
                               float sigmaFactor) {
    std::vector<float> k((2 * radius + 1) * (2 * radius + 1), 99.f);
    EXPECT_EQ(kestGetPhasePsf(k.data(), radius, invert, amplitude, ratio, sigma, sigmaFactor),
              KEST_OK);
    return k;
}

// Works the same way as phaseKernel, for the DIC export: the buffer is prefilled with 99 and the
// export must return KEST_OK.
std::vector<float> dicKernel(int radius, bool flip, float sigma, float angleDeg) {
    std::vector<float> k((2 * radius + 1) * (2 * radius + 1), 99.f);
    EXPECT_EQ(kestGetDicPsf(k.data(), radius, flip, sigma, angleDeg), KEST_OK);
    return k;
}

// ASSERT_EQ only returns from this helper, so the calling test goes on after a size mismatch; each
// failing tap is reported with its index.
void expectKernelNear(const std::vector<float>& actual, const std::vector<float>& expected,
                      float tol) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tol) << "tap " << i;
}

// The export and kest::phasePsfRadius must give the same radius for every row. The last rows show
// that a NaN sigma gives 1 and that a sigma beyond the range of int is clamped to INT_MAX.
TEST(PsfRadius, PhaseRule) {
    struct Case {
        float sigma, factor;
        int radius;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {2, 1.25f, 3},                   // factor above 1: s = 2.5
        {2, 1, 2},                       // factor not above 1: s = 2, 2.5 truncated
        {2, 0.5f, 2},  {0.3f, 1.5f, 1},  // s = 0.45 rounds down to 0, raised to 1
        {0, 2, 1},     {-3, 2, 1},          {7.4f, 1, 7},
        {nan, 1, 1},   {1e30f, 1, INT_MAX},  // beyond int: never a small usable radius
    };
    for (const Case& c : cases) {
        // -5 is no radius any rule gives, so an export that returns KEST_OK without writing fails
        // the check.
        int r = -5;
        EXPECT_EQ(kestGetPhasePsfRadius(&r, c.sigma, c.factor), KEST_OK);
        EXPECT_EQ(r, c.radius) << "sigma " << c.sigma << " factor " << c.factor;
        EXPECT_EQ(kest::phasePsfRadius(c.sigma, c.factor), c.radius);
    }
}

// By the table, the radius is sigma rounded to the nearest integer (2.5 gives 3, 10.49 gives 10).
// It is at least 1 for small, zero or negative sigma, and INT_MAX for infinity.
TEST(PsfRadius, DicRule) {
    struct Case {
        float sigma;
        int radius;
    };
    const Case cases[] = {{1, 1},
                          {0.4f, 1},
                          {2.5f, 3},
                          {-2, 1},
                          {0, 1},
                          {10.49f, 10},
                          {std::numeric_limits<float>::infinity(), INT_MAX}};
    for (const Case& c : cases) {
        int r = -5;
        EXPECT_EQ(kestGetDicPsfRadius(&r, c.sigma), KEST_OK);
        EXPECT_EQ(r, c.radius) << "sigma " << c.sigma;
    }
}

TEST(PsfExports, RejectNullPointersAndRadiiWithoutAValidSide) {
    EXPECT_EQ(kestGetPhasePsfRadius(nullptr, 1, 2), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestGetDicPsfRadius(nullptr, 1), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestGetPhasePsf(nullptr, 1, false, 1, 0.5f, 1, 2), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestGetDicPsf(nullptr, 1, false, 1, 0), KEST_ERROR_INVALID_ARGUMENT);
    // 23170 is the smallest positive radius rejected here: its side is 46341, and 46341^2 =
    // 2147488281 is above INT_MAX (2147483647). Radius 1 fits the 9-float buffer.
    for (int radius : {-1, 23170, INT_MIN, INT_MAX}) {
        std::vector<float> k(9, 7.f);
        EXPECT_EQ(kestGetPhasePsf(k.data(), radius, false, 1, 0.5f, 1, 2),
                  KEST_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(kestGetDicPsf(k.data(), radius, false, 1, 0), KEST_ERROR_INVALID_ARGUMENT);
        // The buffer of sevens must be unchanged, so each rejection happens before any tap is
        // written.
        EXPECT_EQ(k, std::vector<float>(9, 7.f)) << "radius " << radius;
    }
}

TEST(PhasePsf, RadiusOneValuesAndInversion) {
    // Values for amplitude 1, ratio 0.5, sigma 1 and factor 2, given to five decimals; the 5e-6
    // tolerance matches that rounding.
    const std::vector<float> expected = {+0.02418f, +0.06613f, +0.02418f,  //
                                         +0.06613f, -0.86122f, +0.06613f,  //
                                         +0.02418f, +0.06613f, +0.02418f};
    expectKernelNear(phaseKernel(1, false, 1, 0.5f, 1, 2), expected, 5e-6f);
    std::vector<float> inverted(expected);
    for (float& v : inverted) v = -v;
    expectKernelNear(phaseKernel(1, true, 1, 0.5f, 1, 2), inverted, 5e-6f);
}

TEST(PhasePsf, ImpulseGaussians) {
    // sigma <= 0 makes both Gaussians impulses: only the centre is left.
    for (float sigma : {0.f, -1.f}) {
        for (bool invert : {false, true}) {
            const auto k = phaseKernel(2, invert, 2, 0.25f, sigma, 2);
            for (size_t i = 0; i < k.size(); ++i) {
                // Index 12 is the centre (2, 2) of the 5 x 5 kernel. With amplitude 2 and ratio
                // 0.25 it holds 2 * (1 - 0.25) - 1 = 0.5, negated when inverted.
                const float want = i == 12 ? (invert ? -0.5f : 0.5f) : 0.f;  // 2 (1 - 0.25) - 1
                EXPECT_FLOAT_EQ(k[i], want) << "sigma " << sigma << " tap " << i;
            }
        }
    }
    // Radius 0: a single tap, amplitude (1 - ratio) - 1 whatever sigma is.
    EXPECT_FLOAT_EQ(phaseKernel(0, false, 1, 0.5f, 1, 2)[0], -0.5f);
    EXPECT_FLOAT_EQ(phaseKernel(0, true, 1, 0.5f, 1, 2)[0], 0.5f);

    // sigmaFactor <= 0 turns only the wide Gaussian into an impulse.
    const auto wideImpulse = phaseKernel(1, false, 1, 0.5f, 1, 0);
    // Ratio 0 removes the wide Gaussian. So, with a factor of 0, the two kernels may differ only
    // at the centre tap (index 4), by the ratio 0.5.
    const auto noWide = phaseKernel(1, false, 1, 0, 1, 0);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(wideImpulse[i], noWide[i] - (i == 4 ? 0.5f : 0.f)) << "tap " << i;
}

TEST(DicPsf, RadiusOneValuesByAngle) {
    struct Case {
        float angle;
        std::vector<float> taps;
    };
    // At 0 degrees the taps are antisymmetric left to right, at 90 degrees top to bottom, and at
    // 45 degrees along the diagonal; the centre tap is 0 in every case.
    const Case cases[] = {
        {0, {+0.13703f, 0, -0.13703f, +0.22593f, 0, -0.22593f, +0.13703f, 0, -0.13703f}},
        {90, {+0.13703f, +0.22593f, +0.13703f, 0, 0, 0, -0.13703f, -0.22593f, -0.13703f}},
        {45, {+0.18877f, +0.15561f, 0, +0.15561f, 0, -0.15561f, 0, -0.15561f, -0.18877f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        expectKernelNear(dicKernel(1, false, 1, c.angle), c.taps, 5e-6f);
        // The flip turns the shear by 180 degrees: every tap changes sign.
        std::vector<float> flipped(c.taps);
        for (float& v : flipped) v = -v;
        expectKernelNear(dicKernel(1, true, 1, c.angle), flipped, 5e-6f);
    }
}

TEST(DicPsf, SignOfSigmaAndUnderflow) {
    // A negative sigma mirrors the offsets: the kernel of |sigma|, negated.
    const auto pos = dicKernel(2, false, 1.5f, 30);
    const auto neg = dicKernel(2, false, -1.5f, 30);
    for (size_t i = 0; i < pos.size(); ++i) EXPECT_FLOAT_EQ(neg[i], -pos[i]) << "tap " << i;

    // Every off-centre exponential underflows: nothing to normalise by.
    for (const auto& k : {dicKernel(2, false, 0.01f, 30), dicKernel(0, false, 1, 0)})
        for (float v : k) EXPECT_EQ(v, 0.f);
    std::vector<double> kd(25, 99.);
    // The first size argument is the row length (5 for radius 2). The buffer starts at 99, so the
    // all-zero check also proves that every tap was written.
    kest::makeDicPsf(kd.data(), 5, 2, false, 0.01f, 30);
    for (double v : kd) EXPECT_EQ(v, 0.);
}

TEST(DicPsf, AbsoluteTapsSumToOne) {
    struct Case {
        int radius;
        float sigma, angle;
        bool flip;
    };
    const Case cases[] = {{1, 1, 0, false},
                          {3, 2.5f, 17, true},
                          {5, 4, -120, false},
                          {2, 0, 60, false}};  // sigma 0 samples with scale 1
    for (const Case& c : cases) {
        const auto k = dicKernel(c.radius, c.flip, c.sigma, c.angle);
        double sum = 0;
        for (float v : k) sum += std::fabs(v);
        EXPECT_NEAR(sum, 1, 1e-5) << "radius " << c.radius << " angle " << c.angle;
        // k.size() / 2 is the centre tap, e.g. 4 of 9, and it is always 0 in a DIC kernel.
        EXPECT_EQ(k[k.size() / 2], 0.f);
    }
}

TEST(PsfPrecision, DoubleKernelsAgreeWithFloatKernels) {
    // The size is 2 * 4 + 1. Both precisions get the same arguments, and every tap must agree to
    // 1e-6.
    const int radius = 4, size = 9;
    std::vector<double> pd(size * size), dd(size * size);
    kest::makePhasePsf(pd.data(), size, radius, true, 1.3f, 0.7f, 1.7f, 2.2f);
    kest::makeDicPsf(dd.data(), size, radius, true, 2.1f, 33);
    const auto pf = phaseKernel(radius, true, 1.3f, 0.7f, 1.7f, 2.2f);
    const auto df = dicKernel(radius, true, 2.1f, 33);
    for (int i = 0; i < size * size; ++i) {
        EXPECT_NEAR(pd[i], pf[i], 1e-6) << "phase tap " << i;
        EXPECT_NEAR(dd[i], df[i], 1e-6) << "dic tap " << i;
    }
}

// Runs in a child whose address space is capped, so that the scratch kernel
// of radius 10000 (20001^2 floats, 1.6 GB) can't be had; exits with 0 when
// the export says so and the caller's buffer is as it was.
[[noreturn]] void phaseKernelWithoutMemory() {
    long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    // The current size in pages is read from /proc/self/statm. Exit codes 2 and 3 mark a setup
    // failure, which keeps it apart from a wrong result (exit code 1).
    if (!f || std::fscanf(f, "%ld", &pages) != 1) _exit(2);
    std::fclose(f);
    // The cap is the present address space plus 64 MiB (64u << 20), far below the 1.6 GB the
    // scratch kernel needs.
    const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
    const rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    float buffer[4] = {5, 6, 7, 8};
    const int status = kestGetPhasePsf(buffer, 10000, false, 1, 0.5f, 1, 2);
    const bool untouched = buffer[0] == 5 && buffer[1] == 6 && buffer[2] == 7 && buffer[3] == 8;
    // The test passes only if the status is KEST_ERROR_OUT_OF_MEMORY and the buffer still holds 5,
    // 6, 7, 8.
    _exit(status == KEST_ERROR_OUT_OF_MEMORY && untouched ? 0 : 1);
}

TEST(PsfExportsDeathTest, PhaseKernelWithoutMemoryReportsOutOfMemory) {
    // Under an emulator the child can't re-run this program, and an address
    // space limit would bind the emulator rather than the test.
    if (std::getenv("KEST_TEST_EMULATOR")) GTEST_SKIP() << "not under an emulator";
    // The threadsafe style re-runs the test program in the child, so the address space cap binds
    // only that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any standard error output; only the exit code is checked.
    EXPECT_EXIT(phaseKernelWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
