#include <CImg.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench.h"
#include "libkest.h"

namespace kest_bench {

namespace {

/* the image the model of the modality predicts for a frame of kLargeSize^2 */
std::vector<float> largeImage(Modality modality) {
    const Model<float> m = modelFor<float>(modality, kLargeSize);
    return forwardImage(m.H, kLargeSize);
}

/* a restoration through the export the program calls, with the program's
   defaults (no tiles; for phase contrast the image's maximum as the
   threshold), stopped after two sweeps: the peak is reached by then */
int restoreThroughProgramExport(Modality modality) {
    const std::vector<float> image = largeImage(modality);
    std::vector<float> out(image.size());
    const float alpha = static_cast<float>(kAlpha), sparsity = static_cast<float>(kSparsity);
    QuietStdout quiet;
    if (modality == Modality::Phase) {
        const float threshold = *std::max_element(image.begin(), image.end());
        return kestPreconditionPhaseBlocked(out.data(), image.data(), kLargeSize, kLargeSize, 0, 0,
                                            0, false, false, 2, 0.0f, 1.0f, alpha, sparsity, 0.5f,
                                            1.0f, 0.1f, 2.0f, 1.25f, threshold, nullptr, nullptr);
    }
    return kestPreconditionDicBlocked(out.data(), image.data(), kLargeSize, kLargeSize, 0, 0, 0,
                                      false, false, 2, 0.0f, 1.0f, alpha, sparsity, 0.5f, 1.0f,
                                      45.0f, nullptr, nullptr);
}

/* a 16-bit phase-contrast frame as a camera writes it */
int writeFrame(const std::string& path) {
    const std::vector<float> image = largeImage(Modality::Phase);
    const auto range = std::minmax_element(image.begin(), image.end());
    const float low = *range.first, span = *range.second - low;
    cimg_library::CImg<unsigned short> frame(kLargeSize, kLargeSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        frame[i] = static_cast<unsigned short>(1000 + 60000.0f * (image[i] - low) / span);
    frame.save_tiff(path.c_str());
    return 0;
}

/* runs work in a child process; the child's peak resident set in bytes, or
   0 when it failed */
template <class Work>
double peakOfChild(Work work) {
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) _exit(work() == 0 ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return 1024.0 * static_cast<double>(usage.ru_maxrss);  // reported in KiB
}

/* the program next to this benchmark in the build tree */
std::string programPath() {
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return "";
    std::string path(exe, static_cast<std::size_t>(length));
    path = path.substr(0, path.rfind('/'));  // .../bench
    path = path.substr(0, path.rfind('/'));  // the build tree
    return path + "/kest/kest64";
}

/* the program on the frame, phase contrast, three sweeps, output and
   messages to files of the scratch folder */
int runProgram(const std::string& program, const std::string& folder) {
    const int sink = open("/dev/null", O_WRONLY);
    if (sink >= 0) {
        dup2(sink, STDOUT_FILENO);
        dup2(sink, STDERR_FILENO);
    }
    const std::string frame = folder + "/frame.tif", output = "-o=" + folder + "/restored.tif";
    execl(program.c_str(), program.c_str(), "-i=2", "-m=3", output.c_str(), frame.c_str(),
          static_cast<char*>(nullptr));
    return 1;
}

}  // namespace

std::vector<PeakMemory> measurePeakMemory() {
    const double pixels = static_cast<double>(kLargeSize) * kLargeSize;
    const std::string size = std::to_string(kLargeSize) + "^2";
    std::vector<PeakMemory> rows = {
        {"phase " + size + ", through the export", 100, 0},
        {"DIC " + size + ", through the export", 80, 0},
        {"kest64 -i=2 -m=3 on a 16-bit phase " + size + " frame", 150, 0},
    };
    rows[0].peakBytes = peakOfChild([] { return restoreThroughProgramExport(Modality::Phase); });
    rows[1].peakBytes = peakOfChild([] { return restoreThroughProgramExport(Modality::Dic); });
    char folder[] = "/tmp/kest_bench_XXXXXX";
    const std::string program = programPath();
    if (mkdtemp(folder) && access(program.c_str(), X_OK) == 0 &&
        peakOfChild([&] { return writeFrame(std::string(folder) + "/frame.tif"); }) > 0)
        rows[2].peakBytes = peakOfChild([&] { return runProgram(program, folder); });
    for (const char* name : {"/frame.tif", "/restored.tif"})
        std::remove((folder + std::string(name)).c_str());
    rmdir(folder);
    for (PeakMemory& row : rows) row.perPixel = row.peakBytes / pixels;
    return rows;
}

}  // namespace kest_bench
