// What the parts of kest_bench share. Every benchmark reports, as its
// counter "bytes", the bytes its time is compared with at the triad
// bandwidth: the bytes it has to write or read at the least.
#ifndef KEST_BENCH_BENCH_H
#define KEST_BENCH_BENCH_H

#include <string>
#include <vector>

#include "problems.h"

namespace kest_bench {

constexpr const char* kTriadName = "triad, single core";
constexpr const char* kSmoothName = "kestSmooth 1024^2, order 2, sigma 50";
constexpr const char* kPlainSmoothName = "kestSmooth's old loop, 1024^2, order 2, sigma 50";

void registerTriad(int repetitions);
void registerCases(int repetitions);

// The names the table and the targets look figures up by.
std::string modelName(Modality modality, int size);
std::string formationName(Modality modality, int size);
std::string sweepName(Modality modality, int size, const std::string& type);
std::string lateSweepName(Modality modality, int size, const std::string& type);
std::string setupName(Modality modality, int size);

// The camera frame the memory and set-up targets are set for.
constexpr int kLargeSize = 2048;

/* a whole-image restoration with the program's defaults that stops after
   `sweeps` sweeps: through the library's export when it has one, else
   through the steps the drivers take */
template <class T>
void restore(Modality modality, int size, const float* in, float* out, int sweeps);

// The peak resident set of a whole restoration, measured in a child process.
struct PeakMemory {
    std::string what;
    double limitPerPixel;  // bytes per pixel of the frame
    double peakBytes;      // 0: the child failed
    double perPixel = 0;
};

// Phase contrast and DIC through the export the program calls, and the
// program itself, on frames of kLargeSize^2; call it before anything large
// is allocated, the children start from this process.
std::vector<PeakMemory> measurePeakMemory();

// Standard output goes to /dev/null while one lives: the drivers print.
class QuietStdout {
   public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

   private:
    int saved;
};

}  // namespace kest_bench

#endif
