// Every setting of the program with its default; options write the fields
// as they arrive on the command line.
#ifndef KEST_SETTINGS_H
#define KEST_SETTINGS_H

namespace kest {

enum class DenoiseMethod { None, Median, Bilateral, Gaussian };
enum class FlattenMethod { MeanSubtraction, PolynomialSurface, Diffusion };
enum class Modality { None, Dic, Phase };

struct PreprocessorSettings {
    bool normalize = true;  // normalise the result to [0, 1]
    DenoiseMethod denoiseMethod = DenoiseMethod::None;
    FlattenMethod flattenMethod = FlattenMethod::Diffusion;
    double gaussSigma = 0.5;      // Gaussian denoising blur
    double intensitySigma = 0.1;  // bilateral: value axis
    double spatialSigma = 2.0;    // bilateral: x, y and z
    double diffuseSigma = 50.0;   // diffusion flat field
    int medianRadius = 1;
    int intensityStep = -50;  // bilateral grid step, value axis (< 0: 100/-step)
    int spatialStep = -50;    // bilateral grid step, x, y and z (< 0: 100/-step)
    int diffuseIt = 0;        // > 0: the library's multi-scale smoothing; else one blur
    int xxOrder = 2;
    int xyOrder = 2;
    int yyOrder = 2;
    bool divide = false;  // divide by the flat field instead of subtracting it
    Modality modality = Modality::Dic;
    bool invert = false;
    int maxIt = 10000;
    double scale = 1.0;  // working scale of the image
    double alpha = 0.2;
    double sparsity = 0.001;
    double smoothness = 0.5;
    double tol = 1e-6;
    double haloAmount = 1.0;
    double haloContrast = 0.1;
    double haloSigmaRatio = 1.25;
    double haloSigma = 2.0;
    double softness = 1.0;
    double angle = 45.0;  // DIC shear angle in degrees
};

}  // namespace kest

#endif
