// How the working image follows the scale setting: unchanged at 1 and at
// a scale not above 0 (NaN among them), halved at exactly 0.5, otherwise
// resized to a whole percentage, which the image library multiplies by the
// image's sides in int. Both the scaling stage and the memory estimate
// follow it.
#ifndef KEST_SCALING_H
#define KEST_SCALING_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>

namespace kest {

struct Scaling {
    enum Kind { None, Half, Percent, TooLarge } kind = None;
    int percent = 100;  // Percent only; 0 leaves nothing
};

// The scaling of an image whose longest side is `longestSide`.
inline Scaling scalingOf(double scale, double longestSide) {
    if (!(scale > 0.0) || scale == 1.0) return {};
    if (scale == 0.5) return {Scaling::Half, 50};
    const double percent = std::floor(scale * 100.0 + 0.5);
    if (percent * std::max(1.0, longestSide) > INT_MAX) return {Scaling::TooLarge, 100};
    return {Scaling::Percent, static_cast<int>(percent)};
}

// " at --scale=0.5" where the scale changes the image, for the messages
// whose figures follow the working image; nothing where it does not.
inline std::string atScale(double scale) {
    if (scalingOf(scale, 0).kind == Scaling::None) return "";
    std::ostringstream text;
    text << " at --scale=" << scale;
    return text.str();
}

}  // namespace kest

#endif
