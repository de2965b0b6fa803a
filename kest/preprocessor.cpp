#include "preprocessor.h"

#include <CImg.h>
#include <tiffio.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "denoise.h"
#include "image_io.h"
#include "input_file.h"
#include "libkest.h"
#include "memory_budget.h"
#include "scaling.h"
#include "timer.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace kest {

namespace {

// Resizing: bicubic, with pixel areas (not corners) mapped onto each other.
constexpr int kBicubic = 5;
constexpr unsigned kAreaBorders = ~0u;
// Growing an image without interpolation: the new pixels repeat the edge.
constexpr int kNoInterpolation = 0;
constexpr unsigned kRepeatedEdge = 1;

// The library answers tiles of 0 with the whole-image solve alone.
constexpr int kNoTiles = 0;

// Why an image read from a file gives nothing to restore; null when it does.
// Normalising such an image would only stretch rounding noise to [0, 1].
const char* lackOfContrast(const CImg<double>& img) {
    if (img.is_empty()) return "the image has no pixels";
    const double* first =
        std::find_if(img.begin(), img.end(), [](double v) { return std::isfinite(v); });
    if (first == img.end()) return "no pixel of the image is finite";
    bool allFinite = true;
    for (const double v : img) {
        if (!std::isfinite(v))
            allFinite = false;
        else if (v != *first)
            return nullptr;
    }
    return allFinite ? "every pixel of the image has the same value"
                     : "every finite pixel of the image has the same value";
}

std::string statusText(int status) {
    char errorMessage[1024];
    kestGetErrorString(status, errorMessage, sizeof errorMessage);
    errorMessage[sizeof errorMessage - 1] = '\0';
    return errorMessage;
}

// The extent of pages as read, for the memory check.
ImageExtent extentOf(const CImgList<double>& pages) {
    ImageExtent e;
    for (const auto& page : pages)
        e.addPage(page.width(), page.height(), static_cast<double>(page.size()));
    return e;
}

// The options that shape the flat field, as typed.
std::string flatteningOptions(const PreprocessorSettings& s) {
    std::ostringstream ss;
    if (s.flattenMethod == FlattenMethod::Diffusion) {
        ss << "--diffuse-sigma=" << s.diffuseSigma;
        if (s.diffuseIt > 0) ss << " --diffuse-it=" << s.diffuseIt;
    } else {
        ss << "--xx-order=" << s.xxOrder << " --xy-order=" << s.xyOrder
           << " --yy-order=" << s.yyOrder;
    }
    if (s.divide) ss << " --divide";
    return ss.str();
}

}  // namespace

Preprocessor::Preprocessor() {
    TIFFSetWarningHandler(nullptr);
    cimg_library::cimg::exception_mode(0);
}

void Preprocessor::setThreadCount(int n) {
    std::cout << "Setting maximum thread count to " << n << "...\n";
    kestSetThreadCount(n);
}

FileResult Preprocessor::processFile(const char* infile, const std::string& outfile) {
    assert(infile != nullptr);
    const std::string path = outputPath(infile, outfile);
    checkOutput(path, !normalize);
    const FailureLog log(infile);
    try {
        std::cout << "Reading '" << infile << "'..." << std::endl;
        CImgList<double> pages;
        if (!read(infile, path, pages, log)) return FileResult::Skipped;
        CImgList<float> results(pages.size());
        bool blank = false;
        for (unsigned i = 0; i < pages.size(); ++i) {
            const PageResult page = processPage(infile, pages, i, results[i]);
            if (page == PageResult::Failed) {
                if (pages.size() > 1)
                    log.line("nothing is written for any of its ", pages.size(), " pages.");
                return FileResult::Skipped;
            }
            blank |= page == PageResult::Blank;
        }
        std::cout << "Saving '" << path << "'..." << std::endl;
        if (results.size() == 1)
            saveImage(results[0], path);
        else
            savePages(results, path);
        std::cout << "Done." << std::endl;
        return blank ? FileResult::WrittenWithBlank : FileResult::Written;
    } catch (const cimg_library::CImgException& e) {
        throw std::runtime_error(e.what());
    } catch (const std::bad_alloc& e) {
        throw std::runtime_error(log.lead() + e.what());
    }
}

bool Preprocessor::read(const char* infile, const std::string& path, CImgList<double>& pages,
                        const FailureLog& log) const {
    // Before anything is allocated for what a header declares.
    InputFile file(infile);
    if (!fitsInMemory(file.extent(), log)) return false;
    checkOutputPages(path, infile, static_cast<unsigned>(file.pages().size()));
    file.read(pages);
    return fitsInMemory(extentOf(pages), log);
}

// A page without contrast in a time-lapse is written as what restoring a
// flattened flat image gives, zeros, so that one blank frame does not cost
// the others; a file of one page has nothing to write.
Preprocessor::PageResult Preprocessor::processPage(const char* infile,
                                                   const CImgList<double>& pages, unsigned i,
                                                   CImg<float>& imgOut) {
    const FailureLog log(infile, i, pages.size());
    const CImg<double>& page = pages[i];
    if (const char* reason = lackOfContrast(page)) {
        if (pages.size() == 1 || page.is_empty()) {
            log.line("Reading failed: ", reason, ".");
            return PageResult::Failed;
        }
        log.line(reason, "; the page is written as zeros.");
        const int channels = modality == Modality::None ? page.spectrum() : 1;
        imgOut.assign(page.width(), page.height(), 1, channels, 0.0f);
        return PageResult::Blank;
    }
    std::cout << "Processing '" << infile << "'" << pageOf(i, pages.size()) << "..." << std::endl;
    CImg<float> imgFlat;
    return precondition(CImg<float>(page), imgFlat, imgOut, log) ? PageResult::Restored
                                                                 : PageResult::Failed;
}

bool Preprocessor::fitsInMemory(const ImageExtent& extent, const FailureLog& log) const {
    const std::string shortfall = memoryShortfall(extent, *this);
    if (shortfall.empty()) return true;
    log.line("Reading failed: ", shortfall, ".");
    return false;
}

bool Preprocessor::precondition(const CImg<float>& input, CImg<float>& imgFlat, CImg<float>& imgOut,
                                const FailureLog& log) {
    Timer timer;
    CImg<float> imgIn(input);
    if (!scaleDown(imgIn, log)) return false;
    imgIn.normalize(0.0f, 1.0f);
    if (!denoise(imgIn, *this, log) || !flatten(imgIn, imgFlat, log) ||
        !restore(imgIn, imgOut, timer, log))
        return false;
    scaleBack(imgOut, input.width(), input.height());
    if (normalize) imgOut.normalize(0.0f, 1.0f);
    return true;
}

bool Preprocessor::scaleDown(CImg<float>& img, const FailureLog& log) const {
    const Scaling scaling = scalingOf(scale, std::max(img.width(), img.height()));
    switch (scaling.kind) {
        case Scaling::None:
            return true;
        case Scaling::TooLarge:
            log.line("Scaling failed: scale ", scale, " is too large.");
            return false;
        case Scaling::Half:
            img.resize_halfXY();
            break;
        case Scaling::Percent:
            // Below half a percent nothing is left; any other percentage
            // keeps at least one pixel.
            if (scaling.percent > 0)
                img.resize(-scaling.percent, -scaling.percent, -100, -100, kBicubic, kAreaBorders);
            else
                img.assign();
            break;
    }
    if (img.is_empty()) {
        log.line("Scaling failed: scale ", scale, " leaves an empty image.");
        return false;
    }
    return true;
}

bool Preprocessor::flatten(CImg<float>& img, CImg<float>& imgFlat, const FailureLog& log) const {
    if (flattenMethod == FlattenMethod::MeanSubtraction) {
        if (img.min() >= 0.0f) img -= static_cast<float>(img.mean());
        return true;
    }
    const int w = img.width(), h = img.height();
    const bool finite = allFinite(img);
    int status = 0;
    if (flattenMethod == FlattenMethod::Diffusion) {
        std::cout << "Performing diffusive flattening...\n";
        if (diffuseIt > 0) {
            imgFlat.assign(w, h, 1, 1);
            status = kestSmooth(imgFlat.data(), img.data(), w, h, diffuseIt,
                                static_cast<float>(diffuseSigma));
        } else {
            imgFlat = img.get_blur(static_cast<float>(diffuseSigma), 1u, false);
        }
    } else {
        std::cout << "Performing polynomial flattening...\n";
        imgFlat.assign(w, h, 1, 1);
        status = kestFitSurface(imgFlat.data(), img.data(), w, h, xxOrder, yyOrder, xyOrder);
    }
    if (status != 0) {
        // The status line as it always read; what the code means and which
        // settings gave it follow on a line of their own.
        log.line("Flattening failed with code ", status, ".");
        log.line(statusText(status), "; with ", flatteningOptions(*this), ".");
        return false;
    }
    if (divide) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float f = imgFlat(x, y);
                img(x, y) = f != 0.0f ? img(x, y) / f - 1.0f : 0.0f;
            }
        }
    } else {
        // The library's flat field covers the first channel only.
        const std::size_t n = std::min(img.size(), imgFlat.size());
        float* In = img.data();
        const float* Flat = imgFlat.data();
        for (std::size_t k = 0; k < n; ++k) In[k] -= Flat[k];
    }
    if (finite && !allFinite(img)) {
        log.line("Flattening failed: ", flatteningOptions(*this),
                 " leaves values that are not finite.");
        return false;
    }
    return true;
}

bool Preprocessor::restore(CImg<float>& img, CImg<float>& imgOut, Timer& timer,
                           const FailureLog& log) const {
    if (modality == Modality::None) {
        imgOut = img;
        return true;
    }
    const int w = img.width(), h = img.height();
    imgOut.assign(w, h, 1, 1);
    int status;
    if (modality == Modality::Dic) {
        std::cout << "Starting DIC preconditioning...\n";
        timer.restart();
        status = kestPreconditionDicBlocked(
            imgOut.data(), img.data(), w, h, kNoTiles, kNoTiles, 0, false, invert, maxIt,
            static_cast<float>(tol), static_cast<float>(scale), static_cast<float>(alpha),
            static_cast<float>(sparsity), static_cast<float>(smoothness),
            static_cast<float>(softness), static_cast<float>(angle), nullptr, nullptr);
    } else {
        std::cout << "Starting phase contrast preconditioning...\n";
        const float threshold = img.max();
        status = kestPreconditionPhaseBlocked(
            imgOut.data(), img.data(), w, h, kNoTiles, kNoTiles, 0, false, invert, maxIt,
            static_cast<float>(tol), static_cast<float>(scale), static_cast<float>(alpha),
            static_cast<float>(sparsity), static_cast<float>(smoothness),
            static_cast<float>(haloAmount), static_cast<float>(haloContrast),
            static_cast<float>(haloSigma), static_cast<float>(haloSigmaRatio), threshold, nullptr,
            nullptr);
    }
    std::cout << "Preconditioning finished in " << timer.elapsed() << " seconds.\n";
    if (status != 0) {
        log.line("Preconditioning failed with code ", status, ": ", statusText(status), ".");
        if (status == KEST_ERROR_INVALID_ARGUMENT) explainRefusal(img, log);
        return false;
    }
    // The maths' own answer, but nearly always a setting that does not suit
    // the image (a sparsity weight far too large, a kernel far too wide):
    // written, and said, so that a batch's log shows it.
    if (std::all_of(imgOut.begin(), imgOut.end(), [](float v) { return v == 0.0f; }))
        log.line("the restored image is 0 in every pixel; it is written all the same.");
    return true;
}

void Preprocessor::explainRefusal(const CImg<float>& img, const FailureLog& log) const {
    if (!allFinite(img)) log.line("the image holds values that are not finite.");
    // The kernel and the 3 x 3 smoothness kernel must each fit within the
    // image once: a side of at least the kernel's radius + 1, and 2.
    int radius = -1;
    const int status = modality == Modality::Dic
                           ? kestGetDicPsfRadius(&radius, static_cast<float>(softness))
                           : kestGetPhasePsfRadius(&radius, static_cast<float>(haloSigma),
                                                   static_cast<float>(haloSigmaRatio));
    if (status != 0 || radius < 0) return;
    const long long side = std::max(2LL, radius + 1LL);
    if (img.width() >= side && img.height() >= side) return;
    log.line("the image is ", img.width(), " x ", img.height(), " pixels", atScale(scale),
             "; the restoration needs at least ", side, " x ", side, ".");
}

// Halving drops the odd last column and row, and doubling cannot bring them
// back: they repeat their neighbours, so that the result has the input's size.
void Preprocessor::scaleBack(CImg<float>& img, int width, int height) const {
    const Scaling::Kind kind = scalingOf(scale, std::max(width, height)).kind;
    if (kind == Scaling::None) return;
    if (kind == Scaling::Half) {
        img.resize_doubleXY();
        if (img.width() != width || img.height() != height)
            img.resize(width, height, -100, -100, kNoInterpolation, kRepeatedEdge);
    } else {
        img.resize(width, height, -100, -100, kBicubic, kAreaBorders);
    }
}

}  // namespace kest
