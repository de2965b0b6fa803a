#include "denoise.h"

#include <CImg.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

using cimg_library::CImg;

namespace kest {

namespace {

// The image library's bilateral grid wants a sampling step along each axis;
// a negative setting asks for a grid with -step cells per 100 units, and 0
// leaves the step to the library (the axis' sigma).
float bilateralSampling(int step) {
    if (step < 0) return 100.0f / -static_cast<float>(step);
    return static_cast<float>(step);
}

// The image library sizes the bilateral grid from the value range, the
// sigmas and the steps (a step of 0 standing for the sigma), and puts each
// pixel at a grid position computed from its value: a value that is not
// finite, or a sigma or step that makes the grid's padding or size
// overflow int, takes it outside the grid. Beyond 2^30 cells along one
// axis the grid could never be allocated anyway.
constexpr double kLargestBilateralGrid = 1 << 30;

// Cells along one axis of the grid; NaN when the axis cannot be built.
double bilateralAxisCells(double sigma, double step, double extent, double smallestStep) {
    const double sampling = step != 0.0 ? step : std::max(sigma, smallestStep);
    const double padding = 2.0 * (sigma / sampling) + 1.0;
    if (!std::isfinite(padding) || padding > kLargestBilateralGrid)
        return std::numeric_limits<double>::quiet_NaN();
    return extent / sampling + 1.0 + 2.0 * padding;
}

bool bilateralAxisFits(double cells) {
    return std::isfinite(cells) && cells <= kLargestBilateralGrid;
}

// Sigmas below 0 are percentages of the extent, as the image library reads them.
double bilateralSigma(float sigma, double extent) {
    return sigma >= 0.0f ? sigma : -static_cast<double>(sigma) * extent / 100.0;
}

double spatialCells(double extent, float sigmaS, float stepS) {
    return bilateralAxisCells(bilateralSigma(sigmaS, extent), stepS, extent - 1, 1.0);
}

double valueCells(double delta, float sigmaR, float stepR) {
    return bilateralAxisCells(bilateralSigma(sigmaR, delta), stepR, delta, delta / 256.0);
}

bool bilateralGridFits(const CImg<float>& img, float sigmaS, float sigmaR, float stepS,
                       float stepR) {
    if (img.is_empty() || sigmaS == 0.0f) return true;  // left unchanged
    float lo = 0.0f;
    const float hi = img.max_min(lo);
    if (lo == hi) return true;  // a plain blur
    const double delta = static_cast<double>(hi) - lo;
    for (const int extent : {img.width(), img.height(), img.depth()}) {
        if (!bilateralAxisFits(spatialCells(extent, sigmaS, stepS))) return false;
    }
    return bilateralAxisFits(valueCells(delta, sigmaR, stepR));
}

bool bilateralFilter(CImg<float>& img, const PreprocessorSettings& s, const FailureLog& log) {
    std::cout << "Performing Bilateral filtering...\n";
    const float sigma = static_cast<float>(s.spatialSigma);
    const float sigmaR = static_cast<float>(s.intensitySigma);
    const float step = bilateralSampling(s.spatialStep);
    const float stepR = bilateralSampling(s.intensityStep);
    if (!allFinite(img)) {
        log.line("Denoising failed: the image holds values that are not finite.");
        return false;
    }
    if (!bilateralGridFits(img, sigma, sigmaR, step, stepR)) {
        log.line("Denoising failed: spatial sigma ", s.spatialSigma, " and intensity sigma ",
                 s.intensitySigma, " with their steps give no usable grid.");
        return false;
    }
    const CImg<float> guide(img);
    img.blur_bilateral(guide, sigma, sigma, sigma, sigmaR, step, step, step, stepR);
    return true;
}

// The image library's 3, 5 and 7 wide median windows never finish on an
// image narrower than the window and at least as tall; a square window's
// median is the same with x and y swapped.
void medianFilter(CImg<float>& img, const PreprocessorSettings& s) {
    std::cout << "Performing median filtering...\n";
    const unsigned window =
        s.medianRadius > 1 ? 2u * static_cast<unsigned>(s.medianRadius) + 1u : 3u;
    if (static_cast<unsigned>(img.width()) < window)
        img.transpose().blur_median(window).transpose();
    else
        img.blur_median(window);
}

// A sigma far beyond the image overflows the image library's recursive
// filter coefficients.
bool gaussianFilter(CImg<float>& img, const PreprocessorSettings& s, const FailureLog& log) {
    std::cout << "Performing Gaussian filtering...\n";
    const bool finite = allFinite(img);
    img.blur(static_cast<float>(s.gaussSigma), 1u, false);
    if (finite && !allFinite(img)) {
        log.line("Denoising failed: --gauss-sigma=", s.gaussSigma,
                 " leaves values that are not finite.");
        return false;
    }
    return true;
}

}  // namespace

double bilateralGridBytes(double width, double height, const PreprocessorSettings& s) {
    const float sigmaS = static_cast<float>(s.spatialSigma);
    if (s.denoiseMethod != DenoiseMethod::Bilateral || sigmaS == 0.0f) return 0;
    const float stepS = bilateralSampling(s.spatialStep);
    const double cells[] = {
        spatialCells(width, sigmaS, stepS), spatialCells(height, sigmaS, stepS),
        valueCells(1.0, static_cast<float>(s.intensitySigma), bilateralSampling(s.intensityStep))};
    double bytes = 2 * sizeof(float);  // a sum and a weight a cell
    for (const double n : cells) {
        if (!bilateralAxisFits(n)) return 0;  // refused before anything is allocated
        bytes *= n;
    }
    return bytes;
}

bool allFinite(const CImg<float>& img) {
    cimg_for(img, p, float) {
        if (!std::isfinite(*p)) return false;
    }
    return true;
}

bool denoise(CImg<float>& img, const PreprocessorSettings& s, const FailureLog& log) {
    switch (s.denoiseMethod) {
        case DenoiseMethod::Gaussian:
            return gaussianFilter(img, s, log);
        case DenoiseMethod::Bilateral:
            return bilateralFilter(img, s, log);
        case DenoiseMethod::Median:
            medianFilter(img, s);
            return true;
        case DenoiseMethod::None:
            return true;
    }
    return true;
}

}  // namespace kest
