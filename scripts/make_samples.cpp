// Makes the project's own demo images from its own forward model: a few
// cells (smooth blobs of optical path) seen through the library's DIC and
// phase-contrast PSF kernels, over a slowly varying background, with a
// little noise.
//
//   kest_make_samples <folder>
//       writes <folder>/dic-demo.tif and <folder>/phc-demo.tif (float)
//   kest_make_samples --png <image>... <out.png>
//       puts the images side by side, each scaled to the first one's size
//       and to 0 .. 255 on its own, as one 8-bit picture
#include <CImg.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "libkest.h"

using cimg_library::CImg;

namespace {

constexpr int kWidth = 512, kHeight = 384;

struct Cell {
    float x, y, rx, ry, height;
};

// Flat-topped blobs with soft edges: what the restoration should recover.
// The image is large beside the flattening's reach (--diffuse-sigma=50), as
// a microscope's frame is, so that the background's slope is removed up to
// its corners.
CImg<float> cells() {
    const Cell list[] = {
        {60, 70, 22, 16, 1.0f},   {150, 48, 18, 18, 0.8f},  {250, 90, 26, 14, 0.9f},
        {380, 60, 16, 22, 0.7f},  {460, 130, 14, 14, 1.0f}, {90, 180, 28, 20, 0.7f},
        {210, 200, 18, 12, 1.0f}, {330, 170, 24, 24, 0.8f}, {440, 250, 20, 14, 0.9f},
        {60, 310, 18, 18, 0.9f},  {160, 300, 24, 16, 0.8f}, {280, 320, 14, 14, 1.0f},
        {380, 330, 22, 18, 0.7f}, {480, 350, 10, 10, 1.0f},
    };
    CImg<float> f(kWidth, kHeight, 1, 1, 0.0f);
    for (const Cell& c : list) {
        cimg_forXY(f, x, y) {
            const float dx = (x - c.x) / c.rx, dy = (y - c.y) / c.ry;
            const float r2 = dx * dx + dy * dy;
            f(x, y) += c.height * std::exp(-r2 * r2);
        }
    }
    return f;
}

// The observed image: the cells through the kernel, plus background and noise.
CImg<float> observe(const CImg<float>& f, const CImg<float>& psf, unsigned seed) {
    CImg<float> g = f.get_correlate(psf, 1);
    const float span = std::max(std::fabs(g.min()), std::fabs(g.max()));
    g *= 0.3f / (span > 0 ? span : 1.0f);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    cimg_forXY(g, x, y) {
        const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
        g(x, y) += 0.5f + 0.08f * u - 0.05f * v + 0.04f * u * v + noise(random);
    }
    return g;
}

CImg<float> dicKernel() {
    const float sigma = 1.0f, angle = 45.0f;
    int r = 0;
    if (kestGetDicPsfRadius(&r, sigma) != KEST_OK) return CImg<float>();
    CImg<float> psf(2 * r + 1, 2 * r + 1);
    if (kestGetDicPsf(psf.data(), r, false, sigma, angle) != KEST_OK) return CImg<float>();
    return psf;
}

CImg<float> phaseKernel() {
    const float sigma = 2.0f, sigmaFactor = 1.25f;
    int r = 0;
    if (kestGetPhasePsfRadius(&r, sigma, sigmaFactor) != KEST_OK) return CImg<float>();
    CImg<float> psf(2 * r + 1, 2 * r + 1);
    if (kestGetPhasePsf(psf.data(), r, false, 1.0f, 0.1f, sigma, sigmaFactor) != KEST_OK) {
        return CImg<float>();
    }
    return psf;
}

int makeSamples(const std::string& folder) {
    const CImg<float> f = cells(), dic = dicKernel(), phase = phaseKernel();
    if (dic.is_empty() || phase.is_empty()) {
        std::fprintf(stderr, "Could not make the PSF kernels.\n");
        return 1;
    }
    const std::string dicPath = folder + "/dic-demo.tif", phasePath = folder + "/phc-demo.tif";
    observe(f, dic, 1).save_tiff(dicPath.c_str());
    observe(f, phase, 2).save_tiff(phasePath.c_str());
    std::printf("%s\n%s\n", dicPath.c_str(), phasePath.c_str());
    return 0;
}

int sideBySide(const std::vector<std::string>& images, const char* png) {
    const CImg<float> first(images[0].c_str());
    const int gap = 4, count = static_cast<int>(images.size());
    CImg<unsigned char> out(count * first.width() + (count - 1) * gap, first.height(), 1, 1, 255);
    for (int i = 0; i < count; ++i) {
        CImg<float> image(images[i].c_str());
        image.channel(0).resize(first.width(), first.height(), 1, 1, 5).normalize(0.0f, 255.0f);
        out.draw_image(i * (first.width() + gap), 0, CImg<unsigned char>(image));
    }
    out.save_png(png);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    cimg_library::cimg::exception_mode(0);
    try {
        if (argc == 2) return makeSamples(argv[1]);
        if (argc >= 4 && std::string(argv[1]) == "--png")
            return sideBySide(std::vector<std::string>(argv + 2, argv + argc - 1), argv[argc - 1]);
    } catch (const cimg_library::CImgException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "Usage: %s <folder> | --png <image>... <out.png>\n", argv[0]);
    return 2;
}
