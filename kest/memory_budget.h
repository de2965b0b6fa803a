// How much memory a file will take through the pipeline, set against what
// the process may use, so that a file too large is skipped instead of
// ending in a failed allocation or, without swap, the kernel's kill.
#ifndef KEST_MEMORY_BUDGET_H
#define KEST_MEMORY_BUDGET_H

#include <string>

#include "settings.h"

namespace kest {

// Values (pixels times channels, over all pages) and the pixels of the
// largest page; 0 where unknown. In double: a header may declare anything.
struct ImageExtent {
    double values = 0;
    double pagePixels = 0;
    double longestSide = 0;  // of any page

    // Takes in one more page of width x height pixels and `pageValues` values.
    void addPage(double width, double height, double pageValues);
};

// Bytes that an image of `extent` needs from reading to writing.
double memoryNeeded(const ImageExtent& extent, const PreprocessorSettings& s);

// The least of physical memory, what the pointers can address, the address
// space and data limits, and the limits of the process's control groups.
double memoryUsable();

// The least memory limit of the control groups that hold the process, as
// `selfCgroupFile` (the format of /proc/self/cgroup) places it in the
// hierarchies mounted under `root`: memory.max of its version 2 group and
// of every ancestor, memory.limit_in_bytes of its version 1 memory group
// and of every ancestor. Infinity where none is set.
double cgroupMemoryLimit(const std::string& root, const std::string& selfCgroupFile);

// Empty when an image of `extent` fits; otherwise why not, with both figures.
std::string memoryShortfall(const ImageExtent& extent, const PreprocessorSettings& s);

}  // namespace kest

#endif
