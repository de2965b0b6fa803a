// The program's settings and the road of one image file: read, rescale,
// normalise, denoise, flatten, restore through libkest, scale back,
// normalise, write.
#ifndef KEST_PREPROCESSOR_H
#define KEST_PREPROCESSOR_H

#include <string>

namespace cimg_library {
template <typename T>
struct CImg;
}

namespace kest {

// Every setting with its default; main writes the fields as options arrive.
struct PreprocessorSettings {
    PreprocessorSettings();

    bool normalize;         // normalise the result to [0, 1]
    int denoiseMethod;      // 0 none, 1 median, 2 bilateral, 3 Gaussian
    int flattenMethod;      // 0 mean subtraction, 1 polynomial fit, 2 diffusion
    double gaussSigma;      // Gaussian denoising blur
    double intensitySigma;  // bilateral: value axis
    double spatialSigma;    // bilateral: x, y and z
    double diffuseSigma;    // diffusion flat field
    int medianRadius;
    int intensityStep;      // bilateral grid step, value axis (< 0: 100/-step)
    int spatialStep;        // bilateral grid step, x, y and z (< 0: 100/-step)
    int diffuseIt;          // > 0: the library's multi-scale smoothing; else one blur
    int xxOrder;
    int xyOrder;
    int yyOrder;
    bool divide;            // divide by the flat field instead of subtracting it
    int modality;           // 1 DIC, 2 phase contrast, other: no restoration
    bool invert;
    int blockSize;          // tile size for the library; 0 runs no tiled pass
    int maxIt;
    double scale;           // working scale of the image
    double alpha;
    double sparsity;
    double smoothness;
    double tol;
    double haloAmount;
    double haloContrast;
    double haloSigmaRatio;
    double haloSigma;
    double softness;
    double angle;           // DIC shear angle in degrees
};

class Preprocessor : public PreprocessorSettings {
public:
    // Also silences libtiff warnings and the image library's own reports.
    Preprocessor();

    // Prints the request; the library runs on one thread whatever is asked.
    void setThreadCount(int n);

    // Reads `infile`, restores it and writes the result to `outfile`, or to
    // the name outputPath derives when `outfile` is empty. A failed scaling,
    // flattening or restoration is reported and nothing is written; an image
    // library failure leaves as std::runtime_error.
    void processFile(const char* infile, const std::string& outfile);

    // The pipeline; false (after printing why) when imgOut holds no result.
    bool precondition(const cimg_library::CImg<float>& input, cimg_library::CImg<float>& imgFlat,
                      cimg_library::CImg<float>& imgOut);
};

}  // namespace kest

#endif
