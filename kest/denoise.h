// The denoising filters of the pipeline, each with what it takes to run the
// image library's filter safely.
#ifndef KEST_DENOISE_H
#define KEST_DENOISE_H

#include "cimg_forward.h"
#include "failure_log.h"
#include "settings.h"

namespace kest {

// Filters `img` in place with the settings' method, announcing it on
// standard output. False, after a line in `log`, when the filter cannot run
// on it or leaves values that are not finite in an image that had none.
bool denoise(cimg_library::CImg<float>& img, const PreprocessorSettings& s, const FailureLog& log);

// Bytes of the grid that the bilateral filter, when `s` asks for it, sets
// up for a working image of width x height pixels normalised to [0, 1]: two
// floats a cell. 0 when it sets up none.
double bilateralGridBytes(double width, double height, const PreprocessorSettings& s);

// Whether every value of `img` is finite.
bool allFinite(const cimg_library::CImg<float>& img);

}  // namespace kest

#endif
