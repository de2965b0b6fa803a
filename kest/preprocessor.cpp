#include "preprocessor.h"

#include <tiffio.h>

#include <CImg.h>
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "image_io.h"
#include "libkest.h"
#include "timer.h"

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

bool bilateralAxisFits(double sigma, double step, double extent, double smallestStep) {
    const double sampling = step != 0.0 ? step : std::max(sigma, smallestStep);
    const double padding = 2.0 * (sigma / sampling) + 1.0;
    const double cells = extent / sampling + 1.0 + 2.0 * padding;
    return std::isfinite(padding) && std::isfinite(cells) && padding <= kLargestBilateralGrid &&
           cells <= kLargestBilateralGrid;
}

// Sigmas below 0 are percentages of the extent, as the image library reads them.
double bilateralSigma(float sigma, double extent) {
    return sigma >= 0.0f ? sigma : -static_cast<double>(sigma) * extent / 100.0;
}

bool bilateralGridFits(const CImg<float>& img, float sigmaS, float sigmaR, float stepS,
                       float stepR) {
    if (img.is_empty() || sigmaS == 0.0f) return true;  // left unchanged
    float lo = 0.0f;
    const float hi = img.max_min(lo);
    if (lo == hi) return true;  // a plain blur
    const double delta = static_cast<double>(hi) - lo;
    for (const int extent : {img.width(), img.height(), img.depth()}) {
        if (!bilateralAxisFits(bilateralSigma(sigmaS, extent), stepS, extent - 1, 1.0)) {
            return false;
        }
    }
    return bilateralAxisFits(bilateralSigma(sigmaR, delta), stepR, delta, delta / 256.0);
}

bool allFinite(const CImg<float>& img) {
    cimg_for(img, p, float) {
        if (!std::isfinite(*p)) return false;
    }
    return true;
}

// The image library's 3, 5 and 7 wide median windows never finish on an
// image narrower than the window and at least as tall; a square window's
// median is the same with x and y swapped.
void medianFilter(CImg<float>& img, unsigned window) {
    const bool narrow = static_cast<unsigned>(img.width()) < window;
    if (narrow) img.transpose().blur_median(window).transpose();
    else img.blur_median(window);
}

bool rescales(double scale) { return scale != 1.0 && scale > 0.0; }

// Resizing: bicubic, with pixel areas (not corners) mapped onto each other.
constexpr int kBicubic = 5;
constexpr unsigned kAreaBorders = ~0u;

}  // namespace

PreprocessorSettings::PreprocessorSettings()
    : normalize(true),
      denoiseMethod(0),
      flattenMethod(2),
      gaussSigma(0.5),
      intensitySigma(0.1),
      spatialSigma(2.0),
      diffuseSigma(50.0),
      medianRadius(1),
      intensityStep(-50),
      spatialStep(-50),
      diffuseIt(0),
      xxOrder(2),
      xyOrder(2),
      yyOrder(2),
      divide(false),
      modality(1),
      invert(false),
      blockSize(0),
      maxIt(10000),
      scale(1.0),
      alpha(0.2),
      sparsity(0.001),
      smoothness(0.5),
      tol(1e-6),
      haloAmount(1.0),
      haloContrast(0.1),
      haloSigmaRatio(1.25),
      haloSigma(2.0),
      softness(1.0),
      angle(45.0) {}

Preprocessor::Preprocessor() {
    TIFFSetWarningHandler(nullptr);
    cimg_library::cimg::exception_mode(0);
}

void Preprocessor::setThreadCount(int n) {
    std::cout << "Setting maximum thread count to " << n << "...\n";
    kestSetThreadCount(n);
}

void Preprocessor::processFile(const char* infile, const std::string& outfile) {
    assert(infile != nullptr);
    try {
        std::cout << "Reading '" << infile << "'..." << std::endl;
        CImg<double> img;
        readImage(infile, img);
        if (img.is_empty()) return;
        std::cout << "Processing '" << infile << "'..." << std::endl;
        CImg<float> imgFlat, imgOut;
        if (!precondition(CImg<float>(img), imgFlat, imgOut)) return;
        const std::string path = outputPath(infile, outfile);
        std::cout << "Saving '" << path << "'..." << std::endl;
        saveImage(imgOut, path);
        std::cout << "Done." << std::endl;
    } catch (const cimg_library::CImgException& e) {
        throw std::runtime_error(e.what());
    }
}

bool Preprocessor::precondition(const CImg<float>& input, CImg<float>& imgFlat,
                                CImg<float>& imgOut) {
    Timer timer;
    CImg<float> imgIn(input);
    const int initialWidth = input.width(), initialHeight = input.height();

    if (rescales(scale)) {
        if (scale == 0.5) {
            imgIn.resize_halfXY();
        } else {
            // The image library computes percent * size in int.
            const double percent = std::floor(scale * 100.0 + 0.5);
            const double largest = std::max(1, std::max(initialWidth, initialHeight));
            if (percent * largest > INT_MAX) {
                std::cerr << "Scaling failed: scale " << scale << " is too large.\n";
                return false;
            }
            // Below half a percent nothing is left; any other percentage
            // keeps at least one pixel.
            const int p = static_cast<int>(percent);
            if (p > 0) imgIn.resize(-p, -p, -100, -100, kBicubic, kAreaBorders);
            else imgIn.assign();
        }
        if (imgIn.is_empty()) {
            std::cerr << "Scaling failed: scale " << scale << " leaves an empty image.\n";
            return false;
        }
    }

    imgIn.normalize(0.0f, 1.0f);

    switch (denoiseMethod) {
        case 3:
            std::cout << "Performing Gaussian filtering...\n";
            imgIn.blur(static_cast<float>(gaussSigma), 1u, false);
            break;
        case 2: {
            std::cout << "Performing Bilateral filtering...\n";
            const float sigma = static_cast<float>(spatialSigma);
            const float sigmaR = static_cast<float>(intensitySigma);
            const float step = bilateralSampling(spatialStep);
            const float stepR = bilateralSampling(intensityStep);
            if (!allFinite(imgIn)) {
                std::cerr << "Denoising failed: the image holds values that are not finite.\n";
                return false;
            }
            if (!bilateralGridFits(imgIn, sigma, sigmaR, step, stepR)) {
                std::cerr << "Denoising failed: spatial sigma " << spatialSigma
                          << " and intensity sigma " << intensitySigma
                          << " with their steps give no usable grid.\n";
                return false;
            }
            const CImg<float> guide(imgIn);
            imgIn.blur_bilateral(guide, sigma, sigma, sigma, sigmaR, step, step, step, stepR);
            break;
        }
        case 1:
            std::cout << "Performing median filtering...\n";
            medianFilter(imgIn,
                         medianRadius > 1 ? 2u * static_cast<unsigned>(medianRadius) + 1u : 3u);
            break;
        default:
            break;
    }

    const int w = imgIn.width(), h = imgIn.height();
    imgOut.assign(w, h, 1, 1);

    if (flattenMethod == 1 || flattenMethod == 2) {
        int status = 0;
        if (flattenMethod == 2) {
            std::cout << "Performing diffusive flattening...\n";
            if (diffuseIt > 0) {
                imgFlat.assign(w, h, 1, 1);
                status = kestSmooth(imgFlat.data(), imgIn.data(), w, h, diffuseIt,
                                    static_cast<float>(diffuseSigma));
            } else {
                imgFlat = imgIn.get_blur(static_cast<float>(diffuseSigma), 1u, false);
            }
        } else {
            std::cout << "Performing polynomial flattening...\n";
            imgFlat.assign(w, h, 1, 1);
            status = kestFitSurface(imgFlat.data(), imgIn.data(), w, h, xxOrder, yyOrder, xyOrder);
        }
        if (status != 0) {
            std::cerr << "Flattening failed with code " << status << ".\n";
            return false;
        }
        if (divide) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const float f = imgFlat(x, y);
                    imgIn(x, y) = f != 0.0f ? imgIn(x, y) / f - 1.0f : 0.0f;
                }
            }
        } else {
            // The library's flat field covers the first channel only.
            const std::size_t n = std::min(imgIn.size(), imgFlat.size());
            float* In = imgIn.data();
            const float* Flat = imgFlat.data();
            for (std::size_t k = 0; k < n; ++k) In[k] -= Flat[k];
        }
    } else if (flattenMethod == 0) {
        if (imgIn.min() >= 0.0f) imgIn -= static_cast<float>(imgIn.mean());
    }

    if (modality == 1 || modality == 2) {
        int status;
        if (modality == 1) {
            std::cout << "Starting DIC preconditioning...\n";
            timer.restart();
            status = kestPreconditionDicBlocked(
                imgOut.data(), imgIn.data(), w, h, blockSize, blockSize, 0, false, invert, maxIt,
                static_cast<float>(tol), static_cast<float>(scale), static_cast<float>(alpha),
                static_cast<float>(sparsity), static_cast<float>(smoothness),
                static_cast<float>(softness), static_cast<float>(angle), nullptr, nullptr);
        } else {
            std::cout << "Starting phase contrast preconditioning...\n";
            const float threshold = imgIn.max();
            status = kestPreconditionPhaseBlocked(
                imgOut.data(), imgIn.data(), w, h, blockSize, blockSize, 0, false, invert, maxIt,
                static_cast<float>(tol), static_cast<float>(scale), static_cast<float>(alpha),
                static_cast<float>(sparsity), static_cast<float>(smoothness),
                static_cast<float>(haloAmount), static_cast<float>(haloContrast),
                static_cast<float>(haloSigma), static_cast<float>(haloSigmaRatio), threshold,
                nullptr, nullptr);
        }
        std::cout << "Preconditioning finished in " << timer.elapsed() << " seconds.\n";
        if (status != 0) {
            char errorMessage[1024];
            kestGetErrorString(status, errorMessage, sizeof errorMessage);
            errorMessage[sizeof errorMessage - 1] = '\0';
            std::cerr << "Preconditioning failed with code " << status << ": " << errorMessage
                      << ".\n";
            return false;
        }
    } else {
        imgOut = imgIn;
    }

    if (rescales(scale)) {
        if (scale == 0.5) imgOut.resize_doubleXY();
        else imgOut.resize(initialWidth, initialHeight, -100, -100, kBicubic, kAreaBorders);
    }

    if (normalize) imgOut.normalize(0.0f, 1.0f);
    return true;
}

}  // namespace kest
