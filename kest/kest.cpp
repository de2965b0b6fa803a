// The kest program: options and image files in any order, left to right;
// each file is processed at once with the options that stand before it.
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "command_line.h"
#include "file_replacement.h"
#include "preprocessor.h"

namespace {

const char* const kUsage[] = {
    "",
    "Options:",
    " -h --help                        Display this message",
    " -o --output=             string  Output path (default: *.preprocessed.tif)",
    "    --nthreads=           int     Maximum number of threads (default: automatic)",
    " -n --no-normalize                Do not normalize output image",
    "",
    " -D --denoise-method=     int     Denoising method (default: 0)",
    "      0 : none",
    "      1 : median filter",
    "      2 : bilateral filter",
    "      3 : Gaussian blur",
    "    --median-radius=      int     Median filter radius (default: 1)",
    "    --intensity-sigma=    double  Bilateral filter intensity sigma (default: 0.1)",
    "    --intensity-step=     int     Bilateral filter intensity step (default: -50)",
    "    --spatial-sigma=      double  Bilateral filter spatial sigma (default: 2.0)",
    "    --spatial-step=       int     Bilateral filter spatial step (default: -50)",
    "    --gauss-sigma=        double  Gaussian blur sigma (default: 0.5)",
    "",
    " -F --flatten-method=     int     Flattening method (default: 2)",
    "      0 : none",
    "      1 : polynomial fit",
    "      2 : diffusion",
    "    --xx-order=           int     Polynomial x -term order (default: 2)",
    "    --yy-order=           int     Polynomial y -term order (default: 2)",
    "    --xy-order=           int     Polynomial xy-term order (default: 2)",
    "    --diffuse-sigma=      double  Diffuse sigma (default: 50.0)",
    "    --diffuse-it=         int     Diffuse iterations (default: 0)",
    "    --divide                      Divide rather than subtract flat field",
    "",
    " -i --modality=           int     Imaging modality (default: 1)",
    "      1 : differential interference contrast (DIC)",
    "      2 : phase contrast",
    "    --scale=              double  Image scaling factor (default: 1.0)",
    " -r --smoothness=         double  Smoothness coefficient (default: 0.5)",
    " -p --sparsity=           double  Sparseness coefficient (default; 0.001)",
    " -l --alpha=              double  Sparseness reweighting factor (default: 0.2)",
    " -t --tol=                double  Stopping error tolerance (default: 1e-06)",
    " -m --max-it=             int     Maximum iterations (default: 10000)",
    " -I --invert                      Invert imaging model",
    "",
    "DIC Specific Options:",
    " -a --angle=              double  Shear angle (in degrees, default: 45)",
    " -s --softness=           double  Derivative softness (default: 1.0)",
    "",
    "Phase Contrast Specific Options:",
    " -A --halo-amount=        double  Halo amount (default: 1.0)",
    " -C --halo-contrast=      double  Halo contrast ratio (default: 0.1)",
    " -R --halo-sigma-ratio=   double  Halo standard deviation ratio (default: 1.25)",
    " -S --halo-sigma=         double  Halo standard deviation (default: 2.0)",
    "",
    "",
};

// A process started without any argv[0] still gets a usage line.
[[noreturn]] void printUsage(const char* programName) {
    const char* name = programName != nullptr && *programName != '\0' ? programName : "kest";
    std::cerr << "Usage: " << name << " [options] <files>" << std::endl;
    for (const char* line : kUsage) std::cerr << line << std::endl;
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    kest::removePendingFileOnSignals();
    kest::Preprocessor kest;
    std::string outfile;
    kest::CommandLine cmdline(argc, argv);

    if (argc < 2) printUsage(cmdline.programName());

    try {
        while (cmdline.next()) {
            if (!cmdline.isOption()) {
                kest.processFile(cmdline.argument(), outfile);
                outfile.clear();
            } else if (cmdline.matches("o", "output")) {
                outfile = cmdline.value();
            } else if (cmdline.matches("D", "denoise-method")) {
                kest.denoiseMethod = cmdline.getLong(0, 3);
            } else if (cmdline.matches(nullptr, "nthreads")) {
                kest.setThreadCount(cmdline.getLong(1, INT32_MAX));
            } else if (cmdline.matches("n", "no-normalize")) {
                kest.normalize = false;
            } else if (cmdline.matches(nullptr, "median-radius")) {
                kest.medianRadius = cmdline.getLong(1, INT32_MAX);
            } else if (cmdline.matches(nullptr, "intensity-sigma")) {
                kest.intensitySigma = cmdline.getDouble();
            } else if (cmdline.matches(nullptr, "intensity-step")) {
                kest.intensityStep = cmdline.getLong();
            } else if (cmdline.matches(nullptr, "spatial-sigma")) {
                kest.spatialSigma = cmdline.getDouble();
            } else if (cmdline.matches(nullptr, "spatial-step")) {
                kest.spatialStep = cmdline.getLong();
            } else if (cmdline.matches(nullptr, "gauss-sigma")) {
                kest.gaussSigma = cmdline.getDouble();
            } else if (cmdline.matches("F", "flatten-method")) {
                kest.flattenMethod = cmdline.getLong(0, 2);
            } else if (cmdline.matches(nullptr, "diffuse-sigma")) {
                kest.diffuseSigma = cmdline.getDouble();
            } else if (cmdline.matches(nullptr, "diffuse-it")) {
                kest.diffuseIt = cmdline.getLong();
            } else if (cmdline.matches(nullptr, "xx-order")) {
                kest.xxOrder = cmdline.getLong();
            } else if (cmdline.matches(nullptr, "xy-order")) {
                kest.xyOrder = cmdline.getLong();
            } else if (cmdline.matches(nullptr, "yy-order")) {
                kest.yyOrder = cmdline.getLong();
            } else if (cmdline.matches(nullptr, "divide")) {
                kest.divide = true;
            } else if (cmdline.matches("i", "modality")) {
                kest.modality = cmdline.getLong(0, 2);
            } else if (cmdline.matches(nullptr, "scale")) {
                kest.scale = cmdline.getDouble(0.001, DBL_MAX);
            } else if (cmdline.matches("r", "smoothness")) {
                kest.smoothness = cmdline.getDouble(0.001, DBL_MAX);
            } else if (cmdline.matches("p", "sparsity")) {
                kest.sparsity = cmdline.getDouble(0.0, DBL_MAX);
            } else if (cmdline.matches("l", "alpha")) {
                kest.alpha = cmdline.getDouble();
            } else if (cmdline.matches("t", "tol")) {
                kest.tol = cmdline.getDouble();
            } else if (cmdline.matches("m", "max-it")) {
                kest.maxIt = cmdline.getLong(1, INT32_MAX);
            } else if (cmdline.matches("I", "invert")) {
                kest.invert = true;
            } else if (cmdline.matches("a", "angle")) {
                kest.angle = cmdline.getDouble();
            } else if (cmdline.matches("s", "softness")) {
                kest.softness = cmdline.getDouble();
            } else if (cmdline.matches("A", "halo-amount")) {
                kest.haloAmount = cmdline.getDouble(0.0, DBL_MAX);
            } else if (cmdline.matches("C", "halo-contrast")) {
                kest.haloContrast = cmdline.getDouble(0.0, DBL_MAX);
            } else if (cmdline.matches("R", "halo-sigma-ratio")) {
                kest.haloSigmaRatio = cmdline.getDouble(0.0, DBL_MAX);
            } else if (cmdline.matches("S", "halo-sigma")) {
                kest.haloSigma = cmdline.getDouble(0.0, DBL_MAX);
            } else {
                printUsage(cmdline.programName());
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return -1;
    }
    return 0;
}
