#include "memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "denoise.h"
#include "scaling.h"

namespace kest {

namespace {

namespace fs = std::filesystem;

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

// The polynomial fit's design matrix: one double for each of its columns
// (monomials) at every working pixel, held while the fit runs and freed
// before the restoration builds its model. Measured as the growth of
// ru_maxrss of the release build on a 2048 x 2048 grey TIFF with -i=0, -F=1
// against -F=0: 48.1 B a pixel with the default orders (6 columns), 120.0
// with orders 4, 4, 4 (15 columns). With -i=1 or -i=2 the peak was the
// larger of the fit and the model, not their sum.
constexpr double kSurfaceBytesPerColumn = 8;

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

// What the flat field adds at each working pixel: the polynomial fit's
// design matrix; the other methods work within the working images.
double flatteningBytesPerPixel(const PreprocessorSettings& s) {
    if (s.flattenMethod != FlattenMethod::PolynomialSurface) return 0;
    // The library refuses negative orders before it allocates anything.
    if (s.xxOrder < 0 || s.yyOrder < 0 || s.xyOrder < 0) return 0;
    const double xy = s.xyOrder;
    const double columns = 1.0 + s.xxOrder + s.yyOrder + xy * (xy - 1.0) / 2.0;
    return columns * kSurfaceBytesPerColumn;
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

// The least of `file` in the group `group` of the hierarchy mounted at
// `mount` and in each of its ancestors up to the mount's own.
double leastUpwards(const fs::path& mount, const std::string& group, const char* file) {
    fs::path below = fs::path(group).relative_path().lexically_normal();
    // A group outside what the mount shows (a cgroup namespace's "/../x"):
    // the mount's own files are the nearest there are.
    if (!below.empty() && *below.begin() == "..") below.clear();
    double least = std::numeric_limits<double>::infinity();
    for (fs::path p = below;; p = p.parent_path()) {
        least = std::min(least, cgroupLimit((mount / p / file).c_str()));
        if (p.empty() || p == p.parent_path()) break;
    }
    return least;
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

double cgroupMemoryLimit(const std::string& root, const std::string& selfCgroupFile) {
    // Unknown groups: the mounts' own files, as if the process sat at the top.
    std::string v2Group = "/", v1Group = "/";
    std::ifstream in(selfCgroupFile);
    // "hierarchy-ID:controller-list:cgroup-path"; version 2 has ID 0 and no
    // controllers.
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string group = line.substr(second + 1);
        if (id == "0" && controllers == ",,")
            v2Group = group;
        else if (controllers.find(",memory,") != std::string::npos)
            v1Group = group;
    }
    // Version 2 is mounted at the root, or beside version 1 as "unified".
    const fs::path mount(root);
    return std::min({leastUpwards(mount, v2Group, "memory.max"),
                     leastUpwards(mount / "unified", v2Group, "memory.max"),
                     leastUpwards(mount / "memory", v1Group, "memory.limit_in_bytes")});
}

void ImageExtent::addPage(double width, double height, double pageValues) {
    values += pageValues;
    pagePixels = std::max(pagePixels, width * height);
    longestSide = std::max({longestSide, width, height});
}

double memoryNeeded(const ImageExtent& extent, const PreprocessorSettings& s) {
    const double share = workingShare(s.scale, extent.longestSide);
    // The stages of a page hold their own memory one after the other.
    const double perPixel = std::max(modelBytesPerPixel(s.modality), flatteningBytesPerPixel(s));
    const double side = std::sqrt(share);
    const double width = extent.longestSide * side;
    const double height =
        extent.longestSide > 0 ? extent.pagePixels / extent.longestSide * side : 0;
    const double stage =
        std::max(extent.pagePixels * share * perPixel, bilateralGridBytes(width, height, s));
    return extent.values * (kInputBytesPerValue + share * kWorkingBytesPerValue) + stage;
}

double memoryUsable() {
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    // A 32-bit process cannot address more than its pointers reach.
    const double addressable = static_cast<double>(std::numeric_limits<std::uintptr_t>::max());
    return std::min({physical > 0 ? physical : std::numeric_limits<double>::infinity(), addressable,
                     limitOf(RLIMIT_AS), limitOf(RLIMIT_DATA),
                     cgroupMemoryLimit("/sys/fs/cgroup", "/proc/self/cgroup")});
}

std::string memoryShortfall(const ImageExtent& extent, const PreprocessorSettings& s) {
    const double needed = memoryNeeded(extent, s), usable = memoryUsable();
    if (needed <= usable) return "";
    return "the image needs about " + inUnits(needed) + " of memory" + atScale(s.scale) +
           ", more than the " + inUnits(usable) + " this process may use";
}

}  // namespace kest
