#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "scaling.h"

namespace kest {

namespace {

// Bytes per value of the input image (double as read, float as converted)
// and per value of the working image (the working copy, the flat field, the
// result and the image library's temporaries), and bytes per working pixel
// that the library's model and solver add, by modality. Measured as the
// growth of ru_maxrss (GNU time's %M) of the release build from a 16 x 16
// to a 1024 x 1024 grey TIFF, with -m=2: 27.7 B a pixel with -i=0, 56 with
// -i=1 and 61 with -i=2; rounded up. The library's figures follow its
// matrices: measure again when they change.
constexpr double kInputBytesPerValue = 12;
constexpr double kWorkingBytesPerValue = 20;
constexpr double kDicBytesPerPixel = 32;
constexpr double kPhaseBytesPerPixel = 40;

double modelBytesPerPixel(Modality m) {
    switch (m) {
        case Modality::Dic:
            return kDicBytesPerPixel;
        case Modality::Phase:
            return kPhaseBytesPerPixel;
        case Modality::None:
            break;
    }
    return 0;
}

// The working image's share of the input's pixels; a scale that the
// scaling stage refuses leaves the input as it is.
double workingShare(double scale, double longestSide) {
    const Scaling scaling = scalingOf(scale, longestSide);
    if (scaling.kind == Scaling::None || scaling.kind == Scaling::TooLarge) return 1.0;
    const double percent = scaling.percent;
    return percent * percent / 1e4;
}

double limitOf(int resource) {
    rlimit r{};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<double>::infinity();
    return static_cast<double>(r.rlim_cur);
}

// A number in a control group file; "max" and anything unreadable: none.
double cgroupLimit(const char* file) {
    std::ifstream in(file);
    double bytes = 0;
    if (!(in >> bytes)) return std::numeric_limits<double>::infinity();
    return bytes;
}

std::string inUnits(double bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    int u = 0;
    while (bytes >= 1024 && u < 5) bytes /= 1024, ++u;
    std::ostringstream ss;
    ss << std::fixed << std::setprecision(u == 0 ? 0 : 1) << bytes << ' ' << units[u];
    return ss.str();
}

}  // namespace

double memoryNeeded(const ImageExtent& extent, const PreprocessorSettings& s) {
    const double share = workingShare(s.scale, extent.longestSide);
    return extent.values * (kInputBytesPerValue + share * kWorkingBytesPerValue) +
           extent.pagePixels * share * modelBytesPerPixel(s.modality);
}

double memoryUsable() {
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    // A 32-bit process cannot address more than its pointers reach.
    const double addressable = static_cast<double>(std::numeric_limits<std::uintptr_t>::max());
    return std::min({physical > 0 ? physical : std::numeric_limits<double>::infinity(), addressable,
                     limitOf(RLIMIT_AS), limitOf(RLIMIT_DATA),
                     cgroupLimit("/sys/fs/cgroup/memory.max"),
                     cgroupLimit("/sys/fs/cgroup/memory/memory.limit_in_bytes")});
}

std::string memoryShortfall(const ImageExtent& extent, const PreprocessorSettings& s) {
    const double needed = memoryNeeded(extent, s), usable = memoryUsable();
    if (needed <= usable) return "";
    std::ostringstream at;
    if (s.scale != 1.0) at << " at --scale=" << s.scale;
    return "the image needs about " + inUnits(needed) + " of memory" + at.str() +
           ", more than the " + inUnits(usable) + " this process may use";
}

}  // namespace kest
