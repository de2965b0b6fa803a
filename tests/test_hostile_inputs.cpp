// Hostile inputs to the image functions of the library: pixels and
// parameters that are not finite, images too small for their kernels,
// absurd sizes and limits. Every row states what the call gives: its status,
// and whether the output is left as it was, holds a finite result, or shows
// the NaN that made the call fail. Nothing here may crash, hang or print a
// failure text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "libkest.h"
#include "restore_fixtures.h"

namespace {

using kest_test::Arguments;
using kest_test::Console;
using kest_test::entries;
using kest_test::Entry;
using kest_test::Modality;
using kest_test::testImage;

// The sentinel -7 lies outside [0, 1], so any pixel a successful call leaves unwritten fails the
// Out::Finite check, and any pixel a refused call writes differs from the snapshot.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kSentinel = -7.0f;

// This is what a row expects in out after the call; outIs checks it against a snapshot of out
// taken after setUp.
enum class Out {
    Untouched,  // exactly as before the call
    Finite,     // every value finite and in [0, 1]
    HasNaN,     // the failed solve left NaN behind
};

// These filters choose the entries a row runs on, using each Entry's modality and its tiled and
// dbl flags. warmStartable holds for tiled or PSF entries, and only the warm-start rows use it.
bool all(const Entry&) { return true; }
bool phase(const Entry& e) { return e.modality == Modality::Phase; }
bool dic(const Entry& e) { return e.modality == Modality::Dic; }
bool psf(const Entry& e) { return e.modality == Modality::Psf; }
bool tiled(const Entry& e) { return e.tiled; }
bool tiledPhase(const Entry& e) { return e.tiled && phase(e); }
bool warmStartable(const Entry& e) { return e.tiled || psf(e); }
bool floatMatrices(const Entry& e) { return !e.dbl; }
bool doubleMatrices(const Entry& e) { return e.dbl; }
bool phaseFloat(const Entry& e) { return phase(e) && !e.dbl; }
bool phaseDouble(const Entry& e) { return phase(e) && e.dbl; }

// One call's buffers and arguments: a 6 x 5 test image, out filled with a
// sentinel.
struct Scene {
    // in and out own the pixels that a points into, so a Scene must not be copied: the copy's a
    // would still point at the source's buffers.
    std::vector<float> in, out;
    Arguments a;

    Scene() { resize(6, 5); }

    // Both buffers are replaced here, so a.in and a.out are pointed at them again. The other
    // fields of a, such as kernel parameters set earlier, are kept, so setUp may call phaseRadius3
    // or a usePsf function before resizing.
    void resize(int width, int height) {
        in = testImage(width, height);
        out.assign(in.size(), kSentinel);
        a.in = in.data();
        a.out = out.data();
        a.width = width;
        a.height = height;
    }

    // out as a starting estimate of 0.5 everywhere but at pixel 7.
    void warmStart(float at7) {
        // Pixel 7 is (1, 1) on the default 6 x 5 image. The snapshot is taken after setUp, so for
        // these rows Out::Untouched means out still holds this estimate, not the sentinel.
        a.warmStart = true;
        out.assign(out.size(), 0.5f);
        out[7] = at7;
    }
};

// Each row is one hostile case. setUp edits a default Scene, appliesTo picks the entries it runs
// on, and status and out give the expected return and output state. Standard output is expected to
// be empty exactly when status equals KEST_ERROR_INVALID_ARGUMENT.
struct Row {
    const char* what;
    bool (*appliesTo)(const Entry&);
    void (*setUp)(Scene&);
    int status;
    Out out;
};

// PSFs with taps at their outer edges.
const float kPsf7x7[49] = {
    0, 0, 0, 1,  0, 0, 0,  //
    0, 0, 0, 0,  0, 0, 0,  //
    0, 0, 0, 0,  0, 0, 0,  //
    0, 0, 0, -2, 0, 0, 1,  //
    0, 0, 0, 0,  0, 0, 0,  //
    0, 0, 0, 0,  0, 0, 0,  //
    0, 0, 0, 1,  0, 0, 0,  //
};
// Its taps also sit at both ends of each axis, so each kernel reaches as far as its size allows.
const float kPsf4x4[16] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, -4, 0, 0, 0, 0, 1};

// The PSF arrays are namespace-scope constants, so the pointer stays valid for the whole call.
void usePsf7x7(Scene& s) {
    s.a.psf = kPsf7x7;
    s.a.psfWidth = s.a.psfHeight = 7;
}

void usePsf4x4(Scene& s) {
    s.a.psf = kPsf4x4;
    s.a.psfWidth = s.a.psfHeight = 4;
}

// The phase kernel of sigma 2 and sigmaFactor 1.25, radius 3.
void phaseRadius3(Scene& s) {
    s.a.sigma = 2;
    s.a.sigmaFactor = 1.25f;
}

const Row kRestorationRows[] = {
    // Pixels of the observed image.
    {"a NaN pixel", all, [](Scene& s) { s.in[7] = kNaN; }, 3, Out::Untouched},
    {"an infinite pixel", all, [](Scene& s) { s.in[7] = kInf; }, 3, Out::Untouched},
    {"a pixel of -inf", all, [](Scene& s) { s.in[7] = -kInf; }, 3, Out::Untouched},
    {"every pixel NaN", all, [](Scene& s) { s.in.assign(s.in.size(), kNaN); }, 3, Out::Untouched},
    {"a NaN pixel, 3 x 3 tiles", tiled,
     [](Scene& s) {
         // Index 29 is the last pixel, (5, 4), of the 6 x 5 image. With 3 x 3 tiles it falls in
         // the bottom-right tile, which is cut to 3 x 2.
         s.in[29] = kNaN;
         s.a.blockWidth = s.a.blockHeight = 3;
     },
     3, Out::Untouched},
    {"an infinite pixel is saturated by a threshold", tiledPhase,
     [](Scene& s) {
         // This row applies only to tiled phase entries. An infinite pixel is accepted once a
         // threshold is set, while the NaN in the next row is still refused.
         s.in[7] = kInf;
         s.a.threshold = 0.5f;
     },
     0, Out::Finite},
    {"a NaN pixel is not saturated by a threshold", tiledPhase,
     [](Scene& s) {
         s.in[7] = kNaN;
         s.a.threshold = 0.5f;
     },
     3, Out::Untouched},
    {"pixels of 1e30", all, [](Scene& s) { s.in.assign(s.in.size(), 1e30f); }, 0, Out::Finite},

    // The starting estimate in out.
    {"a NaN in the warm start", warmStartable, [](Scene& s) { s.warmStart(kNaN); }, 3,
     Out::Untouched},
    {"an infinity in the warm start", warmStartable, [](Scene& s) { s.warmStart(kInf); }, 3,
     Out::Untouched},
    {"a NaN in out without a warm start", all, [](Scene& s) { s.out[7] = kNaN; }, 0, Out::Finite},
    {"a warm start below 0", warmStartable, [](Scene& s) { s.warmStart(-0.5f); }, 3,
     Out::Untouched},
    {"a warm start above 1", warmStartable, [](Scene& s) { s.warmStart(2.0f); }, 0, Out::Finite},

    // Image sizes.
    {"1 x 1", all, [](Scene& s) { s.resize(1, 1); }, 3, Out::Untouched},
    {"1 x 5", all, [](Scene& s) { s.resize(1, 5); }, 3, Out::Untouched},
    {"phase radius 3 on 4 x 4, the smallest", phase,
     [](Scene& s) {
         // Each side must exceed the kernel's reach: radius 3 passes on 4 and fails on 3, on
         // either axis. The PSF rows follow the same rule, and the 4 x 4 PSF, reaching two before
         // its centre, needs 3.
         phaseRadius3(s);
         s.resize(4, 4);
     },
     0, Out::Finite},
    {"phase radius 3 on 3 x 4", phase,
     [](Scene& s) {
         phaseRadius3(s);
         s.resize(3, 4);
     },
     3, Out::Untouched},
    {"phase radius 3 on 4 x 3", phase,
     [](Scene& s) {
         phaseRadius3(s);
         s.resize(4, 3);
     },
     3, Out::Untouched},
    {"phase radius 3, 4 x 4 tiles", tiledPhase,
     [](Scene& s) {
         // The tile side must reach 4 as well, not only the image's side: the 4 x 3 tiles of the
         // next row are refused on the same 8 x 8 image.
         phaseRadius3(s);
         s.resize(8, 8);
         s.a.blockWidth = s.a.blockHeight = 4;
     },
     0, Out::Finite},
    {"phase radius 3, 4 x 3 tiles", tiledPhase,
     [](Scene& s) {
         phaseRadius3(s);
         s.resize(8, 8);
         s.a.blockWidth = 4;
         s.a.blockHeight = 3;
     },
     3, Out::Untouched},
    {"DIC sigma 1 on 2 x 2 with 2 x 2 tiles, the smallest", dic,
     [](Scene& s) {
         // 2 x 2 passes and 2 x 1 fails, so DIC at sigma 1 needs two pixels on each axis.
         s.resize(2, 2);
         s.a.blockWidth = s.a.blockHeight = 2;
     },
     0, Out::Finite},
    {"DIC sigma 1 on 2 x 1", dic, [](Scene& s) { s.resize(2, 1); }, 3, Out::Untouched},
    {"7 x 7 PSF on 4 x 4, the smallest", psf,
     [](Scene& s) {
         usePsf7x7(s);
         s.resize(4, 4);
     },
     0, Out::Finite},
    {"7 x 7 PSF on 3 x 4", psf,
     [](Scene& s) {
         usePsf7x7(s);
         s.resize(3, 4);
     },
     3, Out::Untouched},
    {"4 x 4 PSF on 3 x 3, the smallest", psf,
     [](Scene& s) {
         usePsf4x4(s);
         s.resize(3, 3);
     },
     0, Out::Finite},
    {"4 x 4 PSF on 2 x 3", psf,
     [](Scene& s) {
         usePsf4x4(s);
         s.resize(2, 3);
     },
     3, Out::Untouched},

    // Tile sizes.
    {"1 x 1 tiles", tiled, [](Scene& s) { s.a.blockWidth = s.a.blockHeight = 1; }, 3,
     Out::Untouched},
    {"negative tiles: no tiled pass", tiled,
     [](Scene& s) { s.a.blockWidth = s.a.blockHeight = -3; }, 0, Out::Finite},
    {"tiles of INT_MIN x 3: no tiled pass", tiled,
     [](Scene& s) {
         // Negative tile sizes, even INT_MIN on one axis only, skip the tiled pass and succeed,
         // while the 1 x 1 tiles above are refused.
         s.a.blockWidth = INT_MIN;
         s.a.blockHeight = 3;
     },
     0, Out::Finite},

    // Kernel parameters.
    {"sigma NaN", phase, [](Scene& s) { s.a.sigma = kNaN; }, 3, Out::Untouched},
    {"sigma NaN", dic, [](Scene& s) { s.a.dicSigma = kNaN; }, 3, Out::Untouched},
    {"sigma inf", phase, [](Scene& s) { s.a.sigma = kInf; }, 3, Out::Untouched},
    {"sigma 1e30", dic, [](Scene& s) { s.a.dicSigma = 1e30f; }, 3, Out::Untouched},
    {"sigma -2", phase, [](Scene& s) { s.a.sigma = -2; }, 0, Out::Finite},
    {"sigma -2", dic, [](Scene& s) { s.a.dicSigma = -2; }, 0, Out::Finite},
    {"sigma -inf", phase, [](Scene& s) { s.a.sigma = -kInf; }, 0, Out::Finite},
    {"sigma -inf: every tap 0", dic, [](Scene& s) { s.a.dicSigma = -kInf; }, 3, Out::Untouched},
    {"sigmaFactor NaN", phase, [](Scene& s) { s.a.sigmaFactor = kNaN; }, 3, Out::Untouched},
    {"sigmaFactor -inf", phase, [](Scene& s) { s.a.sigmaFactor = -kInf; }, 0, Out::Finite},
    {"amplitude NaN", phase, [](Scene& s) { s.a.amplitude = kNaN; }, 3, Out::Untouched},
    {"amplitude inf", phase, [](Scene& s) { s.a.amplitude = kInf; }, 3, Out::Untouched},
    {"amplitude 1e30: the float system overflows", phaseFloat,
     [](Scene& s) { s.a.amplitude = 1e30f; }, 7, Out::HasNaN},
    {"amplitude 1e30", phaseDouble, [](Scene& s) { s.a.amplitude = 1e30f; }, 0, Out::Finite},
    {"ratio NaN", phase, [](Scene& s) { s.a.ratio = kNaN; }, 3, Out::Untouched},
    {"angle NaN", dic, [](Scene& s) { s.a.angleDeg = kNaN; }, 3, Out::Untouched},
    {"angle inf", dic, [](Scene& s) { s.a.angleDeg = kInf; }, 3, Out::Untouched},
    {"angle 1e30", dic, [](Scene& s) { s.a.angleDeg = 1e30f; }, 0, Out::Finite},

    // Weights of the objective.
    {"smoothness NaN", all, [](Scene& s) { s.a.smoothness = kNaN; }, 7, Out::HasNaN},
    {"smoothness inf", all, [](Scene& s) { s.a.smoothness = kInf; }, 7, Out::HasNaN},
    {"smoothness -1", all, [](Scene& s) { s.a.smoothness = -1; }, 0, Out::Finite},
    {"smoothness 1e30: the float system overflows", floatMatrices,
     [](Scene& s) { s.a.smoothness = 1e30f; }, 7, Out::HasNaN},
    {"smoothness 1e30", doubleMatrices, [](Scene& s) { s.a.smoothness = 1e30f; }, 0, Out::Finite},
    {"sparsity NaN", all, [](Scene& s) { s.a.sparsity = kNaN; }, 3, Out::Untouched},
    {"sparsity inf", all, [](Scene& s) { s.a.sparsity = kInf; }, 3, Out::Untouched},
    {"sparsity -inf", all, [](Scene& s) { s.a.sparsity = -kInf; }, 3, Out::Untouched},
    {"sparsity -1e30", all, [](Scene& s) { s.a.sparsity = -1e30f; }, 0, Out::Finite},
    {"alpha NaN", all, [](Scene& s) { s.a.alpha = kNaN; }, 3, Out::Untouched},
    {"alpha inf", all, [](Scene& s) { s.a.alpha = kInf; }, 0, Out::Finite},
    {"alpha -inf", all, [](Scene& s) { s.a.alpha = -kInf; }, 0, Out::Finite},
    {"alpha 0", all, [](Scene& s) { s.a.alpha = 0; }, 0, Out::Finite},

    // Limits of the solve.
    {"tol NaN: runs to maxIter", all, [](Scene& s) { s.a.tol = kNaN; }, 0, Out::Finite},
    {"tol inf", all, [](Scene& s) { s.a.tol = kInf; }, 0, Out::Finite},
    {"tol -inf: the default", all, [](Scene& s) { s.a.tol = -kInf; }, 0, Out::Finite},
    {"maxIter 0", all, [](Scene& s) { s.a.maxIter = 0; }, 0, Out::Finite},
    {"maxIter INT_MIN: the default", all, [](Scene& s) { s.a.maxIter = INT_MIN; }, 0, Out::Finite},
    {"cbDouble NaN", all, [](Scene& s) { s.a.cbDouble = kNaN; }, 0, Out::Finite},
    {"threshold NaN", tiledPhase, [](Scene& s) { s.a.threshold = kNaN; }, 0, Out::Finite},
    {"threshold inf", tiledPhase, [](Scene& s) { s.a.threshold = kInf; }, 0, Out::Finite},
    {"threshold 0: every pixel saturated", tiledPhase, [](Scene& s) { s.a.threshold = 0; }, 0,
     Out::Finite},
};

::testing::AssertionResult outIs(Out expected, const std::vector<float>& out,
                                 const std::vector<float>& before) {
    // Untouched counts NaN over NaN as equal, since NaN never compares equal to itself. Finite is
    // written as a negated range test, so a NaN or the sentinel fails it. HasNaN passes on the
    // first NaN it finds.
    switch (expected) {
        case Out::Untouched:
            for (size_t i = 0; i < out.size(); ++i)
                if (!(out[i] == before[i] || (std::isnan(out[i]) && std::isnan(before[i]))))
                    return ::testing::AssertionFailure()
                           << "pixel " << i << " changed to " << out[i];
            break;
        case Out::Finite:
            for (size_t i = 0; i < out.size(); ++i)
                if (!(out[i] >= 0 && out[i] <= 1))
                    return ::testing::AssertionFailure() << "pixel " << i << " is " << out[i];
            break;
        case Out::HasNaN:
            for (float v : out)
                if (std::isnan(v)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no NaN in out";
    }
    // This is reached only after every pixel has passed the Untouched or Finite loop.
    return ::testing::AssertionSuccess();
}

// Every row is crossed with every entry its filter accepts. The trace names both, because several
// rows share a label, such as the two "sigma -2" rows.
TEST(HostileInputs, Restorations) {
    for (const Row& row : kRestorationRows)
        for (const Entry& e : entries()) {
            if (!row.appliesTo(e)) continue;
            SCOPED_TRACE(std::string(e.name) + ": " + row.what);
            // A fresh Scene for each pair keeps one row's edits from reaching the next.
            Scene s;
            row.setUp(s);
            // The snapshot is taken after setUp, so warm-start rows are compared against the
            // estimate they wrote.
            const std::vector<float> before = s.out;
            Console console;
            EXPECT_EQ(e.call(s.a), row.status);
            EXPECT_EQ(console.errText(), "");
            // Arguments are refused before anything is printed; everything
            // else has built its model.
            EXPECT_EQ(console.outText().empty(), row.status == KEST_ERROR_INVALID_ARGUMENT);
            EXPECT_TRUE(outIs(row.out, s.out, before));
        }
}

// A linear filter cannot make a number of a NaN or an infinity: such a pixel
// spoils the pixels its kernel reaches, here the 7 x 7 square around it, and
// no other.
TEST(HostileInputs, SmoothingSpreadsANonFinitePixelOnlyWithinItsKernel) {
    // The 7 x 7 square around (9, 7) spans x 6 to 12 and y 4 to 10. That lies inside the 20 x 16
    // image, so the square touches no border.
    const int w = 20, h = 16, x0 = 9, y0 = 7, c = 3;  // order 1, sigma 1: half-width 3
    for (float bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        std::vector<float> in = testImage(w, h), out(in.size(), kSentinel);
        in[y0 * w + x0] = bad;
        // Unlike the restorations, kestSmooth accepts a non-finite pixel and returns KEST_OK.
        ASSERT_EQ(kestSmooth(out.data(), in.data(), w, h, 1, 1.0f), KEST_OK);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool reached = std::abs(x - x0) <= c && std::abs(y - y0) <= c;
                // A pixel must be finite exactly when it lies outside the square, so 49 pixels are
                // non-finite for each bad value.
                EXPECT_EQ(std::isfinite(out[y * w + x]), !reached) << x << ", " << y;
            }
    }
}

// Every row is refused with KEST_ERROR_INVALID_ARGUMENT and out keeps the sentinel everywhere.
// This covers any side of 1, null buffers, extreme orders, and a sigma of -inf or 1e30.
TEST(HostileInputs, SmoothingRefusesWhatItCannotSmooth) {
    const struct {
        const char* what;
        int width, height;
        bool nullIn, nullOut;
        int order;
        float sigma;
    } rows[] = {
        {"1 x 1", 1, 1, false, false, 1, 1},
        {"1 x 20", 1, 20, false, false, 1, 1},
        {"20 x 1", 20, 1, false, false, 1, 1},
        {"null in", 8, 8, true, false, 1, 1},
        {"null out", 8, 8, false, true, 1, 1},
        {"order INT_MIN", 8, 8, false, false, INT_MIN, 1},
        {"order INT_MAX", 8, 8, false, false, INT_MAX, 1},
        {"sigma -inf", 8, 8, false, false, 1, -kInf},
        {"sigma 1e30", 8, 8, false, false, 1, 1e30f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> in = testImage(r.width, r.height), out(in.size(), kSentinel);
        // With a null out the library never sees the vector, so the comparison below holds
        // trivially for that row.
        EXPECT_EQ(kestSmooth(r.nullOut ? nullptr : out.data(), r.nullIn ? nullptr : in.data(),
                             r.width, r.height, r.order, r.sigma),
                  KEST_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(out, std::vector<float>(in.size(), kSentinel));
    }
}

// Unlike the restorations, a non-finite pixel here fails after the header is printed and still
// leaves out untouched. A 1 x 1 image succeeds only with all orders 0.
TEST(HostileInputs, SurfaceFit) {
    const struct {
        const char* what;
        int width, height;
        void (*pixels)(std::vector<float>&);
        bool nullIn, nullOut;
        int orderX, orderY, orderXY;
        int status;
        const char* printed;  // the start of standard output
        Out out;
    } rows[] = {
        {"a NaN pixel", 8, 6, [](std::vector<float>& in) { in[7] = kNaN; }, false, false, 2, 2, 2,
         7, "\nFlattening image...\n", Out::Untouched},
        {"an infinite pixel", 8, 6, [](std::vector<float>& in) { in[7] = kInf; }, false, false, 2,
         2, 2, 7, "\nFlattening image...\n", Out::Untouched},
        {"a pixel of -inf", 8, 6, [](std::vector<float>& in) { in[7] = -kInf; }, false, false, 2, 2,
         2, 7, "\nFlattening image...\n", Out::Untouched},
        {"null in", 8, 6, [](std::vector<float>&) {}, true, false, 2, 2, 2, 3, "", Out::Untouched},
        {"null out", 8, 6, [](std::vector<float>&) {}, false, true, 2, 2, 2, 3, "", Out::Untouched},
        {"1 x 1 with the default orders", 1, 1, [](std::vector<float>&) {}, false, false, 2, 2, 2,
         7, "\nFlattening image...\n", Out::Untouched},
        {"1 x 9 with the default orders", 1, 9, [](std::vector<float>&) {}, false, false, 2, 2, 2,
         7, "\nFlattening image...\n", Out::Untouched},
        {"1 x 1, a constant", 1, 1, [](std::vector<float>&) {}, false, false, 0, 0, 0, 0,
         "\nFlattening image...\nSurface coefficients:\n", Out::Finite},
        {"orders INT_MAX", 8, 6, [](std::vector<float>&) {}, false, false, INT_MAX, INT_MAX,
         INT_MAX, 1, "\nFlattening image...\n", Out::Untouched},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> in = testImage(r.width, r.height), out(in.size(), kSentinel);
        // The row's pixel edits are applied after testImage fills in and before the snapshot and
        // the call.
        r.pixels(in);
        const std::vector<float> before = out;
        Console console;
        EXPECT_EQ(kestFitSurface(r.nullOut ? nullptr : out.data(), r.nullIn ? nullptr : in.data(),
                                 r.width, r.height, r.orderX, r.orderY, r.orderXY),
                  r.status);
        // rfind with position 0 tests that the output starts with printed. An empty printed
        // matches any output, so the null-buffer rows place no constraint on standard output.
        EXPECT_EQ(console.outText().rfind(r.printed, 0), 0u) << console.outText();
        EXPECT_EQ(console.errText(), "");
        EXPECT_TRUE(outIs(r.out, out, before));
    }
}

}  // namespace
