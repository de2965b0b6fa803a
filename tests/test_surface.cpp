// Polynomial surface fit: design matrix, fitted surface, console text and
// the refusals.
#include <CImg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "libkest.h"
#include "surface.h"

using cimg_library::CImg;

namespace {

// Collects what std::cout receives while it lives.
class CoutCapture {
   public:
    // text is declared before old, so it already exists when the initialiser swaps its buffer into
    // std::cout.
    CoutCapture() : old(std::cout.rdbuf(text.rdbuf())) {}
    // Puts the original buffer back, so output after the capture ends reaches the console again.
    ~CoutCapture() { std::cout.rdbuf(old); }
    std::string str() const { return text.str(); }

   private:
    std::ostringstream text;
    std::streambuf* old;
};

struct Monomial {
    int j, k;  // u^j v^k
};

// Orders passed to the builder, and the monomials expected as its columns, in order.
struct ColumnCase {
    int orderX, orderY, orderXY;
    std::vector<Monomial> columns;
};

// Expected column order: the constant, u to u^orderX, v to v^orderY, then mixed u^j v^k with j, k
// >= 1 and j + k <= orderXY, j outermost; orderXY 4 gives (1,1), (1,2), (1,3), (2,1), (2,2),
// (3,1), while orderXY 1 adds none.
TEST(SurfaceDesignMatrix, ColumnsInOrderOverNormalisedCoordinates) {
    const ColumnCase cases[] = {
        {2, 2, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}, {1, 1}}},
        {0, 0, 1, {{0, 0}}},
        {0, 0, 3, {{0, 0}, {1, 1}, {1, 2}, {2, 1}}},
        {0, 0, 4, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 1}}},
        {1, 3, 3, {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {2, 1}}},
    };
    // A 4 x 3 image: the grid is not centred on 0.
    const double u[] = {-0.25, 0, 0.25, 0.5};
    // u = (x + 1) / width - 0.5 and v = (y + 1) / height - 0.5: x = 0 gives 0.25 - 0.5 = -0.25, y
    // = 2 gives 1 - 0.5 = 0.5.
    const double v[] = {-1.0 / 6, 1.0 / 6, 0.5};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orderX << ' ' << c.orderY << ' ' << c.orderXY);
        CImg<double> P;
        const int cols = kest::buildSurfaceDesignMatrix(P, 4, 3, c.orderX, c.orderY, c.orderXY);
        ASSERT_EQ(cols, static_cast<int>(c.columns.size()));
        ASSERT_EQ(P.width(), cols);
        ASSERT_EQ(P.height(), 12);
        // One row per pixel in row-major order, p = y * 4 + x; P(i, p) is column i of row p.
        for (int p = 0; p < 12; ++p)
            for (int i = 0; i < cols; ++i)
                EXPECT_DOUBLE_EQ(P(i, p), std::pow(u[p % 4], c.columns[i].j) *
                                              std::pow(v[p / 4], c.columns[i].k))
                    << "pixel " << p << " column " << i;
    }

    CImg<double> P;
    // A zero-width image gives no columns and leaves P empty.
    EXPECT_EQ(kest::buildSurfaceDesignMatrix(P, 0, 5, 2, 2, 2), 0);
    EXPECT_TRUE(P.is_empty());
}

struct Term {
    double c;
    int j, k;
};

struct PolynomialCase {
    int width, height, orderX, orderY, orderXY;
    std::vector<Term> terms;
};

// Evaluates the terms at the design matrix's normalised coordinates, row by row, rounded to float.
std::vector<float> sample(const PolynomialCase& c) {
    std::vector<float> image;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const double u = (x + 1.0) / c.width - 0.5, v = (y + 1.0) / c.height - 0.5;
            double f = 0;
            for (const auto& t : c.terms) f += t.c * std::pow(u, t.j) * std::pow(v, t.k);
            image.push_back(static_cast<float>(f));
        }
    return image;
}

// Every term is among the fit's columns, so the least-squares fit reproduces the samples within
// float rounding. The in-place call, with input and output sharing one buffer, must match the
// separate-buffer result exactly.
TEST(FitSurface, ReproducesAPolynomialOfItsOrders) {
    const PolynomialCase cases[] = {
        {4, 8, 2, 2, 2, {{1, 0, 0}, {2, 1, 0}, {-3, 2, 0}, {0.5, 0, 1}, {4, 0, 2}, {-1.5, 1, 1}}},
        {9, 7, 3, 1, 3, {{0.2, 0, 0}, {-1, 3, 0}, {0.7, 0, 1}, {2, 1, 2}, {-0.4, 2, 1}}},
        // One pixel wide, yet 1 and u v = v / 2 stay independent.
        {1, 6, 0, 0, 2, {{3, 0, 0}, {2, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << 'x' << c.height);
        const std::vector<float> in = sample(c);
        // out starts at -1 so an unwritten pixel would show.
        std::vector<float> out(in.size(), -1.0f), same = in;
        CoutCapture capture;
        ASSERT_EQ(
            kestFitSurface(out.data(), in.data(), c.width, c.height, c.orderX, c.orderY, c.orderXY),
            KEST_OK);
        ASSERT_EQ(kestFitSurface(same.data(), same.data(), c.width, c.height, c.orderX, c.orderY,
                                 c.orderXY),
                  KEST_OK);
        for (std::size_t p = 0; p < in.size(); ++p) {
            EXPECT_NEAR(out[p], in[p], 1e-5) << p;
            EXPECT_EQ(same[p], out[p]) << p;
        }
    }
}

TEST(FitSurface, ConstantModelGivesTheMean) {
    std::vector<float> image(15);
    // 7 and 15 share no factor, so (p * 7) % 15 visits 0 to 14 once each; the mean is 8.
    for (int p = 0; p < 15; ++p) image[p] = static_cast<float>((p * 7) % 15 + 1);  // 1..15
    CoutCapture capture;
    ASSERT_EQ(kestFitSurface(image.data(), image.data(), 5, 3, 0, 0, 0), KEST_OK);
    for (float value : image) EXPECT_NEAR(value, 8.0f, 1e-5f);
    // A leading blank line, the two headings, then each coefficient signed in scientific notation
    // with six digits and a trailing space, and a final newline.
    EXPECT_EQ(capture.str(), "\nFlattening image...\nSurface coefficients:\n+8.000000e+00 \n");
}

// The coefficients come out in column order and equal the sampled terms. After every fifth a
// newline replaces the space, so the sixth opens a new line; cout's flags and precision are
// restored afterwards.
TEST(FitSurface, PrintsCoefficientsFivePerLineAndRestoresTheStream) {
    const PolynomialCase c = {
        4, 8, 2, 2, 2, {{1, 0, 0}, {2, 1, 0}, {-3, 2, 0}, {0.5, 0, 1}, {4, 0, 2}, {-1.5, 1, 1}}};
    const std::vector<float> in = sample(c);
    std::vector<float> out(in.size());
    std::string text;
    {
        CoutCapture capture;
        ASSERT_EQ(kestFitSurface(out.data(), in.data(), 4, 8, 2, 2, 2), KEST_OK);
        text = capture.str();
    }
    EXPECT_EQ(text,
              "\nFlattening image...\n"
              "Surface coefficients:\n"
              "+1.000000e+00 +2.000000e+00 -3.000000e+00 +5.000000e-01 +4.000000e+00\n"
              "-1.500000e+00 \n");
    EXPECT_FALSE(std::cout.flags() & (std::ios::scientific | std::ios::showpos));
    EXPECT_EQ(std::cout.precision(), 6);
}

TEST(FitSurface, ImageWithoutPixelsPrintsAnEmptyCoefficientList) {
    float none = 0;
    CoutCapture capture;
    // Width 0 has no pixels yet still succeeds, leaving the coefficient line empty.
    EXPECT_EQ(kestFitSurface(&none, &none, 0, 4, 2, 2, 2), KEST_OK);
    EXPECT_EQ(capture.str(), "\nFlattening image...\nSurface coefficients:\n\n");
}

struct ShapeCase {
    int width, height, orderX, orderY, orderXY;
};

// Dependent columns: more powers of u than the image has columns, or of v
// than it has rows. Rounding leaves some of these pivots slightly positive.
TEST(FitSurface, DependentColumnsAreANumericalErrorAndLeaveOutAlone) {
    // Width 1 makes u = 0.5 everywhere, so u is half the constant column; width 3 has only three
    // distinct u values for 1, u, u^2, u^3; height 1 fixes v at 0.5.
    const ShapeCase cases[] = {
        {1, 4, 1, 0, 0},    {1, 7, 1, 0, 0}, {1, 10, 2, 2, 2},
        {3, 1000, 3, 0, 0}, {5, 1, 0, 1, 0}, {2, 6, 0, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << 'x' << c.height);
        const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
        std::vector<float> in(n), out(n, 42.0f);
        for (std::size_t p = 0; p < n; ++p) in[p] = 1.0f + 0.01f * static_cast<float>(p);
        std::vector<float> same = in;
        CoutCapture capture;
        EXPECT_EQ(
            kestFitSurface(out.data(), in.data(), c.width, c.height, c.orderX, c.orderY, c.orderXY),
            KEST_ERROR_NUMERICAL);
        // The failing fit leaves out at 42, and the in-place call leaves the input as it was.
        EXPECT_EQ(out, std::vector<float>(n, 42.0f));
        EXPECT_EQ(kestFitSurface(same.data(), same.data(), c.width, c.height, c.orderX, c.orderY,
                                 c.orderXY),
                  KEST_ERROR_NUMERICAL);
        EXPECT_EQ(same, in);
        // Each failing call prints only its heading, never the coefficient list.
        EXPECT_EQ(capture.str(), "\nFlattening image...\n\nFlattening image...\n");
    }
}

TEST(FitSurface, RefusesNegativeOrdersAndSizesSilently) {
    // Each case has one negative order or size; the call returns before printing or writing
    // anything.
    const ShapeCase cases[] = {
        {2, 2, -1, 0, 0}, {2, 2, 0, -1, 0}, {2, 2, 0, 0, -1}, {-2, 2, 0, 0, 0}, {2, -2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        float in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
        CoutCapture capture;
        EXPECT_EQ(kestFitSurface(out, in, c.width, c.height, c.orderX, c.orderY, c.orderXY),
                  KEST_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(capture.str(), "");
        EXPECT_EQ(out[0], 9.0f);
    }
}

TEST(FitSurface, FailureInsideTheFitIsAGenericFailure) {
    // 2^32 pixels: more rows than the design matrix can index; the fit ends
    // before it reads a pixel.
    float pixel = 0;
    CoutCapture capture;
    EXPECT_EQ(kestFitSurface(&pixel, &pixel, 65536, 65536, 1, 1, 0), KEST_ERROR_GENERIC);
    // Only the heading precedes the failure; no coefficients are printed.
    EXPECT_EQ(capture.str(), "\nFlattening image...\n");
}

}  // namespace
