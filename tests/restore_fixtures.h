// One argument set for all ten restoration exports, a table that calls each
// of them with it, the console captured while they run, and a recording
// progress callback.
#ifndef KEST_TESTS_RESTORE_FIXTURES_H
#define KEST_TESTS_RESTORE_FIXTURES_H

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "libkest.h"
#include "sanitizer.h"

#if defined(KEST_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
// KEST_LEAK_CHECKER is 1 only under AddressSanitizer, whose leak checker interface the header
// above declares; elsewhere AbandonedMemory compiles to an empty object and changes nothing.
#define KEST_LEAK_CHECKER 1
#else
#define KEST_LEAK_CHECKER 0
#endif

namespace kest_test {

// A fault abandons the frames it unwinds, and the memory they held: while
// one of these lives, the leak checker overlooks this thread's allocations.
class AbandonedMemory {
   public:
    // __lsan_disable makes the leak checker ignore the allocations this thread makes from here
    // until the matching __lsan_enable in the destructor, so the memory a fault strands in unwound
    // frames is not reported as a leak.
    AbandonedMemory() {
#if KEST_LEAK_CHECKER
        __lsan_disable();
#endif
    }
    ~AbandonedMemory() {
#if KEST_LEAK_CHECKER
        __lsan_enable();
#endif
    }
    // Copies are deleted so that each disable is matched by exactly one enable; a copy would
    // enable the checker twice.
    AbandonedMemory(const AbandonedMemory&) = delete;
    AbandonedMemory& operator=(const AbandonedMemory&) = delete;
};

// Selects which kernel fields of Arguments an entry reads: Phase takes amplitude through
// sigmaFactor, Dic takes dicSigma and angleDeg, Psf takes psf, psfWidth, psfHeight and negatePsf.
enum class Modality { Phase, Dic, Psf };

// A 3 x 3 kernel whose centre is -1 and whose taps sum to 0.2 (4 x 0.1 + 4 x 0.2 - 1); psfWidth
// and psfHeight below default to its sides.
inline const float kDefaultPsf[9] = {0.1f, 0.2f, 0.1f, 0.2f, -1.0f, 0.2f, 0.1f, 0.2f, 0.1f};

// Defaults: a model that fits images and tiles of 3 x 3 pixels and more, a
// quick solve. Fields that an export does not take are ignored by it.
struct Arguments {
    float* out = nullptr;
    const float* in = nullptr;
    int width = 0, height = 0;
    int blockWidth = 0, blockHeight = 0;
    // cbInt and cbDouble are handed to every export unchanged, in the same positions.
    int cbInt = 0;
    // Read only by the PSF exports and the tiled ones.
    bool warmStart = false;
    bool invert = false;  // invert for phase, flip for DIC
    int maxIter = 50;
    float tol = 1e-6f;
    float cbDouble = 0;
    // Passed through as is to every export.
    float alpha = -1;
    float sparsity = 0.001f;
    float smoothness = 0.1f;
    float amplitude = 1, ratio = 0.5f, sigma = 1, sigmaFactor = 1.5f;  // phase, radius 2
    float dicSigma = 1, angleDeg = 45;                                 // DIC, radius 1
    // Read only by the two tiled phase exports.
    float threshold = -1;
    const float* psf = kDefaultPsf;
    int psfWidth = 3, psfHeight = 3;
    bool negatePsf = false;
    // Left null, no cancel flag reaches the export; a test that points it at an int can have
    // CallbackLog set that int to 1 mid-solve.
    int* cancel = nullptr;
    kestProgressCallback callback = nullptr;
};

// tiled marks the Blocked exports, which also take blockWidth, blockHeight and warmStart; dbl
// marks the Dbl variants; call forwards the fields of one Arguments to the export.
struct Entry {
    const char* name;
    Modality modality;
    bool tiled;
    bool dbl;
    std::function<int(const Arguments&)> call;
};

// The table is a function-local static, built once on the first call, and keeps the ten exports in
// a fixed order for tests that walk it.
inline const std::vector<Entry>& entries() {
    using A = Arguments;
    static const std::vector<Entry> table = {
        {"kestPreconditionPhase", Modality::Phase, false, false,
         [](const A& a) {
             // The untiled phase and DIC exports take invert but not warmStart; the PSF exports
             // take warmStart and negatePsf in its place.
             return kestPreconditionPhase(a.out, a.in, a.width, a.height, a.cbInt, a.invert,
                                          a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity,
                                          a.smoothness, a.amplitude, a.ratio, a.sigma,
                                          a.sigmaFactor, a.cancel, a.callback);
         }},
        {"kestPreconditionPhaseDbl", Modality::Phase, false, true,
         [](const A& a) {
             return kestPreconditionPhaseDbl(a.out, a.in, a.width, a.height, a.cbInt, a.invert,
                                             a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity,
                                             a.smoothness, a.amplitude, a.ratio, a.sigma,
                                             a.sigmaFactor, a.cancel, a.callback);
         }},
        {"kestPreconditionDic", Modality::Dic, false, false,
         [](const A& a) {
             return kestPreconditionDic(a.out, a.in, a.width, a.height, a.cbInt, a.invert,
                                        a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity,
                                        a.smoothness, a.dicSigma, a.angleDeg, a.cancel, a.callback);
         }},
        {"kestPreconditionDicDbl", Modality::Dic, false, true,
         [](const A& a) {
             return kestPreconditionDicDbl(
                 a.out, a.in, a.width, a.height, a.cbInt, a.invert, a.maxIter, a.tol, a.cbDouble,
                 a.alpha, a.sparsity, a.smoothness, a.dicSigma, a.angleDeg, a.cancel, a.callback);
         }},
        {"kestPreconditionWithPsf", Modality::Psf, false, false,
         [](const A& a) {
             return kestPreconditionWithPsf(a.out, a.in, a.width, a.height, a.cbInt, a.psf,
                                            a.psfWidth, a.psfHeight, a.warmStart, a.negatePsf,
                                            a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity,
                                            a.smoothness, a.cancel, a.callback);
         }},
        {"kestPreconditionWithPsfDbl", Modality::Psf, false, true,
         [](const A& a) {
             return kestPreconditionWithPsfDbl(a.out, a.in, a.width, a.height, a.cbInt, a.psf,
                                               a.psfWidth, a.psfHeight, a.warmStart, a.negatePsf,
                                               a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity,
                                               a.smoothness, a.cancel, a.callback);
         }},
        {"kestPreconditionPhaseBlocked", Modality::Phase, true, false,
         [](const A& a) {
             // The tiled exports put blockWidth and blockHeight after the image size and warmStart
             // before invert; only the phase pair also takes threshold.
             return kestPreconditionPhaseBlocked(
                 a.out, a.in, a.width, a.height, a.blockWidth, a.blockHeight, a.cbInt, a.warmStart,
                 a.invert, a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity, a.smoothness,
                 a.amplitude, a.ratio, a.sigma, a.sigmaFactor, a.threshold, a.cancel, a.callback);
         }},
        {"kestPreconditionPhaseBlockedDbl", Modality::Phase, true, true,
         [](const A& a) {
             return kestPreconditionPhaseBlockedDbl(
                 a.out, a.in, a.width, a.height, a.blockWidth, a.blockHeight, a.cbInt, a.warmStart,
                 a.invert, a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity, a.smoothness,
                 a.amplitude, a.ratio, a.sigma, a.sigmaFactor, a.threshold, a.cancel, a.callback);
         }},
        {"kestPreconditionDicBlocked", Modality::Dic, true, false,
         [](const A& a) {
             return kestPreconditionDicBlocked(
                 a.out, a.in, a.width, a.height, a.blockWidth, a.blockHeight, a.cbInt, a.warmStart,
                 a.invert, a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity, a.smoothness,
                 a.dicSigma, a.angleDeg, a.cancel, a.callback);
         }},
        {"kestPreconditionDicBlockedDbl", Modality::Dic, true, true,
         [](const A& a) {
             return kestPreconditionDicBlockedDbl(
                 a.out, a.in, a.width, a.height, a.blockWidth, a.blockHeight, a.cbInt, a.warmStart,
                 a.invert, a.maxIter, a.tol, a.cbDouble, a.alpha, a.sparsity, a.smoothness,
                 a.dicSigma, a.angleDeg, a.cancel, a.callback);
         }},
    };
    return table;
}

// A linear search by exact name; a name that is not in the table throws std::invalid_argument
// rather than returning a default entry.
inline const Entry& entry(const std::string& name) {
    for (const Entry& e : entries())
        if (name == e.name) return e;
    throw std::invalid_argument("no export " + name);
}

// Standard output and standard error as text, for the lifetime of the
// object. The format of standard output is put back as well: a solve that
// an exception or a fault interrupts leaves its number format behind.
class Console {
   public:
    // Members are built in declaration order, so out and err exist before their buffers are
    // installed; rdbuf returns the buffer it replaces, which is kept for the destructor.
    Console() : oldOut(std::cout.rdbuf(out.rdbuf())), oldErr(std::cerr.rdbuf(err.rdbuf())) {
        // format is a stream without a buffer that only holds a copy of cout's flags, precision,
        // width and fill.
        format.copyfmt(std::cout);
    }
    // The body runs before out and err are destroyed, so cout and cerr get their own buffers back
    // before the captured ones go away.
    ~Console() {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        std::cout.copyfmt(format);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Splits at each newline; a trailing newline adds no empty last line, and a last line without
    // one is still returned.
    std::vector<std::string> outLines() const { return lines(out.str()); }
    std::string outText() const { return out.str(); }
    std::string errText() const { return err.str(); }

   private:
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) result.push_back(line);
        return result;
    }

    std::ostringstream out, err;
    // A null buffer is enough, since format is only copied from and to, never written.
    std::ios format{nullptr};
    std::streambuf* oldOut;
    std::streambuf* oldErr;
};

// A smooth test image with values in [0, 1].
inline std::vector<float> testImage(int width, int height) {
    // The size is computed in size_t so that width * height cannot overflow int.
    std::vector<float> image(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[static_cast<size_t>(y) * width + x] =
                0.5f + 0.25f * static_cast<float>(((x * 7 + y * 3) % 11) - 5) / 5.0f;
    return image;
}

// What the progress callback saw, one record per call.
struct CallbackRecord {
    // The pointer the callback was given; it may point at a buffer that changes or dies after the
    // call, so snapshot keeps the values.
    float* x;
    double cbDouble;
    int width, height, cbInt, iteration;
    double change;
    std::vector<float> snapshot;  // the estimate at the call
};

// One process-wide log, reached through current(), because record has the plain function signature
// of a progress callback and can carry no context; call reset before each run.
struct CallbackLog {
    std::vector<CallbackRecord> calls;
    // Set *cancel to 1 on the call with this 0-based number (-1: never).
    int cancelOnCall = -1;
    int* cancel = nullptr;
    std::function<void()> action;  // run on every call, after recording

    static CallbackLog& current() {
        static CallbackLog log;
        return log;
    }
    // Replaces the whole log, so cancel, cancelOnCall and action go back to their defaults as well
    // as the calls.
    static void reset() { current() = CallbackLog(); }

    static void record(float* x, double cbDouble, int width, int height, int cbInt, int iteration,
                       double change) {
        CallbackLog& log = current();
        // Copies width * height floats from x, so x must hold at least that many.
        log.calls.push_back({x, cbDouble, width, height, cbInt, iteration, change,
                             std::vector<float>(x, x + static_cast<size_t>(width) * height)});
        // calls.size() - 1 is this call's 0-based number: with cancelOnCall 0, the first call sets
        // *cancel; nothing is set while cancel is null.
        if (log.cancel && static_cast<int>(log.calls.size()) - 1 == log.cancelOnCall)
            *log.cancel = 1;
        // Runs after the record and the cancel flag, so the action sees this call in calls.
        if (log.action) log.action();
    }

    // Calls of the tiled first pass (iteration -1).
    std::vector<CallbackRecord> tileCalls() const {
        // The tiled first pass reports iteration -1; calls of the main solve are left out.
        std::vector<CallbackRecord> result;
        for (const auto& c : calls)
            if (c.iteration == -1) result.push_back(c);
        return result;
    }
};

}  // namespace kest_test

#endif
