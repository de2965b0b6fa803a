// The ten restoration exports: argument limits, console steps and
// tolerances, starting estimates, cancellation, failure statuses, the two
// precisions, one buffer as input and output, and the quality of a
// restoration. The tiled pass itself is in test_restore_tiled.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model.h"
#include "restore_fixtures.h"

namespace {

using kest_test::AbandonedMemory;
using kest_test::Arguments;
using kest_test::CallbackLog;
using kest_test::Console;
using kest_test::entries;
using kest_test::Entry;
using kest_test::Modality;
using kest_test::testImage;

// Written into out before a call, so any value the call writes stands out.
constexpr float kSentinel = -7.0f;

// Filters that pick the exports a case applies to, by modality, tiling and precision.
bool all(const Entry&) { return true; }
bool phase(const Entry& e) { return e.modality == Modality::Phase; }
bool dic(const Entry& e) { return e.modality == Modality::Dic; }
bool psf(const Entry& e) { return e.modality == Modality::Psf; }
bool tiledPhase(const Entry& e) { return e.tiled && e.modality == Modality::Phase; }
bool tiledDic(const Entry& e) { return e.tiled && e.modality == Modality::Dic; }
bool psfFloat(const Entry& e) { return psf(e) && !e.dbl; }
bool psfDouble(const Entry& e) { return psf(e) && e.dbl; }

// One case: the exports it covers and how it changes the default arguments.
struct ArgumentCase {
    const char* what;
    bool (*appliesTo)(const Entry&);
    void (*change)(Arguments&);
};

// Nine zeros: a kernel with no weight at all.
const float kZeroPsf[9] = {};
const float kInfinitePsf[2] = {1.0f, std::numeric_limits<float>::infinity()};
const float kNaNPsf[2] = {1.0f, std::numeric_limits<float>::quiet_NaN()};
const float kTinyPsf[1] = {1e-40f};  // 1 / 1e-40 overflows float, not double
// Seven equal taps. With an image 3 wide, a psf width of 7 is refused and a width of 5 is
// accepted.
const float kWidePsf[7] = {1, 1, 1, 1, 1, 1, 1};

// Runs `e` on a 6 x 5 image with `change` applied; out starts as the sentinel.
struct Outcome {
    int status;
    std::string out, err;
    std::vector<float> result;
};

Outcome run(const Entry& e, void (*change)(Arguments&)) {
    const int w = 6, h = 5;
    std::vector<float> in = testImage(w, h), out(w * h, kSentinel);
    Arguments a;
    a.out = out.data();
    a.in = in.data();
    a.width = w;
    a.height = h;
    // The change runs after the defaults are set, so a case can also null out or resize out and
    // in.
    change(a);
    Console console;
    const int status = e.call(a);
    // out is returned by value after the call, so the caller can check that the sentinels are
    // still there.
    return {status, console.outText(), console.errText(), out};
}

TEST(Restore, ArgumentsNoModelFitsAreRejectedBeforeAnyWork) {
    // Each case breaks one argument of a call that is otherwise accepted. -0.0f compares equal to
    // 0, and the case for it requires that it be refused like 0.
    const ArgumentCase cases[] = {
        {"smoothness 0", all, [](Arguments& a) { a.smoothness = 0.0f; }},
        {"smoothness -0", all, [](Arguments& a) { a.smoothness = -0.0f; }},
        {"out null", all, [](Arguments& a) { a.out = nullptr; }},
        {"in null", all, [](Arguments& a) { a.in = nullptr; }},
        {"width 0", all, [](Arguments& a) { a.width = 0; }},
        {"height -3", all, [](Arguments& a) { a.height = -3; }},
        {"pixel count beyond int", all,
         [](Arguments& a) {
             // 65536 * 32768 = 2^31 = 2147483648, one past INT_MAX, while each side fits on its
             // own.
             a.width = 65536;
             a.height = 32768;
         }},
        {"one row: no room for the smoothness kernel", all,
         [](Arguments& a) {
             a.width = 6;
             a.height = 1;
         }},
        {"phase kernel of radius 2 on 2 x 5", phase, [](Arguments& a) { a.width = 2; }},
        {"phase kernel with every tap 0", phase,
         [](Arguments& a) {
             a.sigma = 0;
             a.amplitude = 2;
             a.ratio = 0.5f;
         }},
        {"phase radius beyond any image", phase, [](Arguments& a) { a.sigma = 1e30f; }},
        {"DIC kernel of radius 3 on 6 x 3", dic,
         [](Arguments& a) {
             a.dicSigma = 2.5f;
             a.height = 3;
         }},
        {"DIC kernel whose taps all underflow", dic, [](Arguments& a) { a.dicSigma = 1e-3f; }},
        {"psf null", psf, [](Arguments& a) { a.psf = nullptr; }},
        {"psf width 0", psf, [](Arguments& a) { a.psfWidth = 0; }},
        {"psf height -1", psf, [](Arguments& a) { a.psfHeight = -1; }},
        {"psf half as wide as the image", psf,
         [](Arguments& a) {
             // A width of 7 reaches twice the image width, 2 * 3 = 6, so it is refused; a width of
             // 5, in the next test, stays below 6 and is accepted.
             a.psf = kWidePsf;
             a.psfWidth = 7;
             a.psfHeight = 1;
             a.width = 3;
         }},
        {"psf all 0", psf, [](Arguments& a) { a.psf = kZeroPsf; }},
        {"psf with an infinity", psf,
         [](Arguments& a) {
             a.psf = kInfinitePsf;
             a.psfWidth = 2;
             a.psfHeight = 1;
         }},
        {"psf with a NaN", psf,
         [](Arguments& a) {
             a.psf = kNaNPsf;
             a.psfWidth = 2;
             a.psfHeight = 1;
         }},
        {"psf whose normalisation overflows float", psfFloat,
         [](Arguments& a) {
             a.psf = kTinyPsf;
             a.psfWidth = a.psfHeight = 1;
         }},
        {"tile 2 x 2 for a phase kernel of radius 2", tiledPhase,
         [](Arguments& a) { a.blockWidth = a.blockHeight = 2; }},
        {"tile one pixel wide", tiledDic,
         [](Arguments& a) {
             a.blockWidth = 1;
             a.blockHeight = 4;
         }},
    };
    for (const ArgumentCase& c : cases) {
        for (const Entry& e : entries()) {
            if (!c.appliesTo(e)) continue;
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            const Outcome r = run(e, c.change);
            // A rejected call prints nothing on either stream and leaves all 30 output pixels at
            // the sentinel.
            EXPECT_EQ(r.status, KEST_ERROR_INVALID_ARGUMENT);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.result, std::vector<float>(30, kSentinel));
        }
    }
}

// Together with the rejected cases these mark the edge: a kernel of radius 1 fits a 2 x 2 image
// and one of radius 2 fits 3 x 3, while radius 2 on a width of 2 and radius 3 on a height of 3 are
// refused. So each side must exceed the kernel's radius.
TEST(Restore, ArgumentsAtTheLimitsAreAccepted) {
    const ArgumentCase cases[] = {
        {"2 x 2 image with a radius 1 kernel", dic, [](Arguments& a) { a.width = a.height = 2; }},
        {"phase kernel of radius 2 on 3 x 3", phase, [](Arguments& a) { a.width = a.height = 3; }},
        {"psf just narrower than twice the image", psf,
         [](Arguments& a) {
             a.psf = kWidePsf;
             a.psfWidth = 5;
             a.psfHeight = 1;
             a.width = 3;
         }},
        {"psf whose normalisation fits double", psfDouble,
         [](Arguments& a) {
             a.psf = kTinyPsf;
             a.psfWidth = a.psfHeight = 1;
         }},
        {"small tiles with a warm start: no tiled pass", tiledPhase,
         [](Arguments& a) {
             // 2 x 2 tiles, refused for this kernel without a warm start, pass here because a warm
             // start skips the tiled pass.
             a.blockWidth = a.blockHeight = 2;
             a.warmStart = true;
             // a.out already points at the run's buffer, so this fill becomes the warm start.
             std::fill(a.out, a.out + a.width * a.height, 0.5f);
         }},
        {"tiles larger than the image: no tiled pass", tiledDic,
         [](Arguments& a) { a.blockWidth = a.blockHeight = 1000; }},
    };
    for (const ArgumentCase& c : cases)
        for (const Entry& e : entries()) {
            if (!c.appliesTo(e)) continue;
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            EXPECT_EQ(run(e, c.change).status, KEST_OK);
        }
}

// The console of a call with tol -1 and three sweeps on a w x h image.
std::vector<std::string> consoleWithDefaultTolerance(const Entry& e, int w, int h) {
    std::vector<float> in = testImage(w, h), out(w * h);
    Arguments a;
    a.out = out.data();
    a.in = in.data();
    a.width = w;
    a.height = h;
    // A tolerance of -1 leaves the choice to each export, and the test below reads that choice
    // back from the console.
    a.tol = -1;
    a.maxIter = 3;
    Console console;
    EXPECT_EQ(e.call(a), KEST_OK);
    EXPECT_EQ(console.errText(), "");
    return console.outLines();
}

// Finds the first line that starts with the prefix (rfind from position 0) and parses the number
// after it; stod stops at the comma that follows.
double printedTolerance(const std::vector<std::string>& lines) {
    const std::string prefix = "Error tolerance = ";
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
    ADD_FAILURE() << "no tolerance line";
    return 0;
}

// The tiled exports and DIC stop at fixed changes; the others leave the
// choice to the solver, whose default grows with the pixel count.
TEST(Restore, ConsoleShowsTheStepsAndTheToleranceOfEachPath) {
    for (const Entry& e : entries()) {
        SCOPED_TRACE(e.name);
        const auto lines = consoleWithDefaultTolerance(e, 12, 10);
        ASSERT_GE(lines.size(), 5u);
        const char* first = e.modality == Modality::Phase
                                ? "Creating phase contrast linear model..."
                            : e.modality == Modality::Dic ? "Creating DIC linear model..."
                                                          : "Creating linear model from PSF...";
        EXPECT_EQ(lines[0], first);
        EXPECT_EQ(lines[1], "Precomputing matrices...");
        EXPECT_EQ(lines[2], "Optimizing...");
        EXPECT_EQ(lines[4].rfind("ITER", 0), 0u);
        if (e.tiled || e.modality == Modality::Dic) {
            std::ostringstream tolLine;
            // The fixed tolerances are floats, so the expected text is built from the float
            // widened to double, the value the export must print.
            tolLine << "Error tolerance = " << static_cast<double>(e.tiled ? 0.0005f : 0.0001f)
                    << ", maximum iterations = 3.";
            EXPECT_EQ(lines[3], tolLine.str());
        } else {
            const double tol = printedTolerance(lines);
            EXPECT_GT(tol, 0);
            EXPECT_LT(tol, 1e-9);
            // 24 x 20 is 480 pixels, four times the 120 of 12 x 10, so a tolerance proportional to
            // the pixel count gives a ratio of 4.
            EXPECT_NEAR(printedTolerance(consoleWithDefaultTolerance(e, 24, 20)) / tol, 4, 1e-4);
        }
    }
}

// Starting estimates, seen through a cancel flag set before the call: the
// model is built and printed, then the solver stops before its first sweep.
TEST(Restore, CancelBeforeTheCallLeavesTheStartingEstimate) {
    const int w = 6, h = 5;
    const std::vector<float> in = testImage(w, h);
    // ones is the estimate without a warm start, callers holds the values out has before each
    // call, and thresholdEstimate is 0 where the input reaches 0.5 and 1 elsewhere.
    std::vector<float> ones(w * h, 1.0f), thresholdEstimate(w * h), callers(w * h, 0.25f);
    for (int i = 0; i < w * h; ++i) thresholdEstimate[i] = in[i] >= 0.5f ? 0.0f : 1.0f;
    struct Case {
        const char* what;
        bool (*appliesTo)(const Entry&);
        void (*change)(Arguments&);
        const std::vector<float>* expected;
    };
    // A warm start keeps the caller's values and takes precedence over the threshold; with invert,
    // the threshold leaves the estimate at all ones.
    const Case cases[] = {
        {"no warm start", all, [](Arguments&) {}, &ones},
        {"warm start", psf, [](Arguments& a) { a.warmStart = true; }, &callers},
        {"warm start", [](const Entry& e) { return e.tiled; },
         [](Arguments& a) { a.warmStart = true; }, &callers},
        {"threshold 0.5", tiledPhase, [](Arguments& a) { a.threshold = 0.5f; }, &thresholdEstimate},
        {"threshold 0.5, inverted", tiledPhase,
         [](Arguments& a) {
             a.threshold = 0.5f;
             a.invert = true;
         },
         &ones},
        {"threshold 0.5, warm start", tiledPhase,
         [](Arguments& a) {
             a.threshold = 0.5f;
             a.warmStart = true;
         },
         &callers},
    };
    for (const Case& c : cases)
        for (const Entry& e : entries()) {
            if (!c.appliesTo(e)) continue;
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            // out starts as the caller's values, so a warm start is expected to leave out
            // unchanged.
            std::vector<float> out(callers);
            int cancel = 1;
            Arguments a;
            a.out = out.data();
            a.in = in.data();
            a.width = w;
            a.height = h;
            a.cancel = &cancel;
            c.change(a);
            Console console;
            EXPECT_EQ(e.call(a), KEST_OK);
            EXPECT_EQ(out, *c.expected);
            const auto lines = console.outLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "Cancelled at iteration 0.");
            // The call reads the flag but does not clear it.
            EXPECT_EQ(cancel, 1);
        }
}

TEST(Restore, ZerosOfTheStartingEstimateStayZero) {
    const int w = 6, h = 5;
    const std::vector<float> in = testImage(w, h);
    for (const Entry& e : entries()) {
        if (!e.tiled && e.modality != Modality::Psf) continue;  // no warm start
        SCOPED_TRACE(e.name);
        // 0.5 everywhere except four zeros at scattered indices, including the first and the last
        // of the 30.
        std::vector<float> out(w * h, 0.5f);
        const int zeros[] = {0, 7, 14, 29};
        for (int i : zeros) out[i] = 0;
        Arguments a;
        a.out = out.data();
        a.in = in.data();
        a.width = w;
        a.height = h;
        a.warmStart = true;
        a.blockWidth = a.blockHeight = 3;  // ignored with a warm start
        Console console;
        ASSERT_EQ(e.call(a), KEST_OK);
        for (int i = 0; i < w * h; ++i) {
            const bool zero = i == 0 || i == 7 || i == 14 || i == 29;
            if (zero)
                EXPECT_EQ(out[i], 0.0f) << i;
            else
                EXPECT_NE(out[i], 0.5f) << i;  // the solve moved it
        }
    }
}

TEST(Restore, SaturatedPhasePixelsStayZeroUnlessInverted) {
    const int w = 6, h = 5;
    const std::vector<float> in = testImage(w, h);
    for (const Entry& e : entries()) {
        if (!tiledPhase(e)) continue;
        for (bool invert : {false, true}) {
            SCOPED_TRACE(std::string(e.name) + (invert ? ", inverted" : ""));
            std::vector<float> out(w * h, kSentinel);
            Arguments a;
            a.out = out.data();
            a.in = in.data();
            a.width = w;
            a.height = h;
            a.threshold = 0.5f;
            a.invert = invert;
            Console console;
            ASSERT_EQ(e.call(a), KEST_OK);
            // Saturated pixels are 0 exactly; the others are free to move.
            int saturated = 0, zeroSaturated = 0, movedOthers = 0;
            for (int i = 0; i < w * h; ++i) {
                if (in[i] >= 0.5f) {
                    ++saturated;
                    zeroSaturated += out[i] == 0.0f;
                } else {
                    movedOthers += out[i] != 0.0f && out[i] != 1.0f;
                }
            }
            // Without invert every saturated pixel, one whose input is 0.5 or more, comes out
            // exactly 0; with invert none does.
            EXPECT_EQ(zeroSaturated, invert ? 0 : saturated);
            // More than half of the other pixels must end at a value other than 0 and 1.
            EXPECT_GT(movedOthers, (w * h - saturated) / 2);
            // Guards the test image: with five or fewer saturated pixels the checks above would
            // say little.
            EXPECT_GT(saturated, 5);
        }
    }
}

TEST(Restore, TheCallbackGetsTheCallersValuesAndTheEstimate) {
    const int w = 6, h = 5;
    const std::vector<float> in = testImage(w, h);
    for (const Entry& e : entries()) {
        SCOPED_TRACE(e.name);
        std::vector<float> out(w * h);
        CallbackLog::reset();
        Arguments a;
        a.out = out.data();
        a.in = in.data();
        a.width = w;
        a.height = h;
        // Odd values that must reach every callback unchanged.
        a.cbInt = -12345;
        a.cbDouble = 0.1f;
        a.tol = 1e30f;  // converges at once: a row and the convergence line
        a.callback = CallbackLog::record;
        Console console;
        ASSERT_EQ(e.call(a), KEST_OK);
        const auto& calls = CallbackLog::current().calls;
        // Exactly two calls, both at iteration 0, as the tolerance above demands.
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& c : calls) {
            // The callback sees the caller's out buffer itself.
            EXPECT_EQ(c.x, out.data());
            EXPECT_EQ(c.cbInt, -12345);
            // The float 0.1f widened to double, not the double 0.1, so the comparison is exact.
            EXPECT_EQ(c.cbDouble, static_cast<double>(0.1f));
            EXPECT_EQ(c.width, w);
            EXPECT_EQ(c.height, h);
            EXPECT_EQ(c.iteration, 0);
        }
    }
}

// The action for the processor fault case: a read through a null pointer, kept out of line and
// outside the sanitizers, with volatile so that the load is not removed.
__attribute__((noinline, no_sanitize("address", "undefined"))) void readNull() {
    volatile int* volatile p = nullptr;
    (void)*p;
}

TEST(Restore, FailuresInsideTheComputationBecomeStatuses) {
    struct Case {
        const char* what;
        void (*action)();
        int status, tiledStatus;
        const char* err;
        const char* tiledErr;
    };
    // Only a failed allocation splits the two roads: tiled exports answer 6 with their own
    // message, and the others answer 1 with the exception's text. An exception of any other type,
    // or a processor fault, gives 5 and prints nothing.
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("boom"); }, 1, 1, "Exception: boom\n",
         "Exception: boom\n"},
        {"failed allocation", [] { throw std::bad_alloc(); }, 1, 6, "Exception: std::bad_alloc\n",
         "Could not allocate memory.\n"},
        {"exception of another type", [] { throw 42; }, 5, 5, "", ""},
        {"processor fault", readNull, 5, 5, "", ""},
    };
    const int w = 6, h = 5;
    const std::vector<float> in = testImage(w, h);
    for (const Case& c : cases)
        for (const Entry& e : entries()) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            std::vector<float> out(w * h);
            CallbackLog::reset();
            // The action is attached to the callback log, so it fails during the run; a single
            // recorded call shows that the run ended at the first callback.
            CallbackLog::current().action = c.action;
            Arguments a;
            a.out = out.data();
            a.in = in.data();
            a.width = w;
            a.height = h;
            a.tol = 1e30f;
            a.callback = CallbackLog::record;
            Console console;
            int status;
            {
                AbandonedMemory abandoned;
                status = e.call(a);
            }
            EXPECT_EQ(status, e.tiled ? c.tiledStatus : c.status);
            EXPECT_EQ(console.errText(), e.tiled ? c.tiledErr : c.err);
            EXPECT_EQ(CallbackLog::current().calls.size(), 1u);
        }
}

// Without tiles, threshold or warm start, and with a tolerance of the
// caller's, a tiled export takes the whole-image road of its modality: the
// same bits, console and callback calls.
TEST(Restore, TiledExportsWithoutTilesRestoreAsTheirWholeImageTwins) {
    const int w = 9, h = 7;
    const std::vector<float> in = testImage(w, h);
    for (const Entry& e : entries()) {
        if (!e.tiled) continue;
        // The twin is the whole-image export of the same modality and precision; a tiled double
        // phase export, for example, pairs with kestPreconditionPhaseDbl.
        std::string twinName =
            e.modality == Modality::Phase ? "kestPreconditionPhase" : "kestPreconditionDic";
        if (e.dbl) twinName += "Dbl";
        const Entry& twin = kest_test::entry(twinName);
        // Both a negative alpha and 0.2 must give matching runs.
        for (float alpha : {-1.0f, 0.2f}) {
            SCOPED_TRACE(std::string(e.name) + ", alpha " + std::to_string(alpha));
            struct Run {
                std::vector<float> out;
                std::vector<std::string> console;
                std::vector<std::vector<float>> snapshots;
            };
            auto runOf = [&](const Entry& which) {
                Run r{std::vector<float>(w * h, kSentinel), {}, {}};
                CallbackLog::reset();
                Arguments a;
                a.out = r.out.data();
                a.in = in.data();
                a.width = w;
                a.height = h;
                a.alpha = alpha;
                a.tol = 1e-4f;
                a.callback = CallbackLog::record;
                Console console;
                EXPECT_EQ(which.call(a), KEST_OK);
                // The time column of a progress row is the clock's.
                for (const std::string& line : console.outLines()) {
                    // Progress rows begin with a digit and keep only their first 28 characters,
                    // while other lines are compared whole; line[0] of an empty line is the
                    // terminating null, not a digit.
                    const bool row = std::isdigit(static_cast<unsigned char>(line[0]));
                    r.console.push_back(row ? line.substr(0, 28) : line);
                }
                for (const auto& c : CallbackLog::current().calls)
                    r.snapshots.push_back(c.snapshot);
                return r;
            };
            // Vectors of float compare value by value, so the tiled run must reproduce the
            // whole-image results exactly.
            const Run tiled = runOf(e), whole = runOf(twin);
            EXPECT_EQ(tiled.out, whole.out);
            EXPECT_EQ(tiled.console, whole.console);
            EXPECT_FALSE(tiled.snapshots.empty());
            EXPECT_EQ(tiled.snapshots, whole.snapshots);
        }
    }
}

TEST(Restore, DoubleMatricesGiveThePlainResultsUpToRounding) {
    const int w = 9, h = 7;
    const std::vector<float> in = testImage(w, h);
    for (const Entry& e : entries()) {
        if (e.dbl) continue;
        // Each plain export has a twin whose name adds the suffix "Dbl".
        const Entry& twin = kest_test::entry(std::string(e.name) + "Dbl");
        SCOPED_TRACE(e.name);
        std::vector<float> plain(w * h), dbl(w * h);
        Arguments a;
        a.in = in.data();
        a.width = w;
        a.height = h;
        // A tight tolerance and many sweeps, so that both runs come close to convergence before
        // they are compared within 1e-4.
        a.tol = 1e-12f;
        a.maxIter = 3000;
        Console console;
        a.out = plain.data();
        ASSERT_EQ(e.call(a), KEST_OK);
        a.out = dbl.data();
        ASSERT_EQ(twin.call(a), KEST_OK);
        for (int i = 0; i < w * h; ++i) EXPECT_NEAR(plain[i], dbl[i], 1e-4) << i;
    }
}

TEST(Restore, OneBufferForInputAndOutputGivesTheBitsOfTwo) {
    // 7 x 6 with 3 x 3 tiles: shifted last tiles, so tiles overlap as well.
    const int w = 7, h = 6;
    const std::vector<float> in = testImage(w, h);
    struct Case {
        const char* what;
        bool (*appliesTo)(const Entry&);
        int block;
        bool warmStart;
        float threshold;
    };
    const Case cases[] = {
        {"whole image", all, 0, false, -1},
        {"tiles smaller than the image", [](const Entry& e) { return e.tiled; }, 3, false, -1},
        {"tiles, saturated phase pixels", tiledPhase, 3, false, 0.6f},
        {"warm start from the input itself", [](const Entry& e) { return e.tiled || psf(e); }, 0,
         true, -1},
    };
    for (const Case& c : cases)
        for (const Entry& e : entries()) {
            if (!c.appliesTo(e)) continue;
            SCOPED_TRACE(std::string(e.name) + ", " + c.what);
            Arguments a;
            a.width = w;
            a.height = h;
            a.blockWidth = a.blockHeight = c.block;
            a.warmStart = c.warmStart;
            a.threshold = c.threshold;
            Console console;
            std::vector<float> apart = in;  // the warm start, where there is one
            a.in = in.data();
            a.out = apart.data();
            ASSERT_EQ(e.call(a), KEST_OK);
            // shared also starts as a copy of the input, so with a warm start both runs begin from
            // the same values.
            std::vector<float> shared = in;
            a.in = a.out = shared.data();
            ASSERT_EQ(e.call(a), KEST_OK);
            for (int i = 0; i < w * h; ++i)
                EXPECT_EQ(std::memcmp(&shared[i], &apart[i], sizeof(float)), 0)
                    << i << ": " << shared[i] << " vs " << apart[i];
        }
}

// A few flat blobs with values in (0, 1] on a background of 0.
std::vector<float> sparseObject(int w, int h) {
    struct Blob {
        float x, y, r, value;
    };
    const Blob blobs[] = {
        {8, 9, 2.5f, 1.0f}, {22, 11, 2, 0.7f}, {13, 23, 3, 0.85f}, {25, 25, 1.5f, 0.6f}};
    std::vector<float> x(static_cast<size_t>(w) * h, 0.0f);
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
            for (const Blob& b : blobs)
                if (std::hypot(px - b.x, py - b.y) <= b.r) x[py * w + px] = b.value;
    return x;
}

// g = H'x: the image the library's own model predicts from the object x.
template <class T>
std::vector<float> observe(const Entry& e, const Arguments& a, const std::vector<float>& x) {
    // The model is built from the same kernel fields the export receives, so g is the image that
    // this model predicts for x.
    kest::SparseMatrixT<T> H, R;
    kest::Kernel kernel;
    if (e.modality == Modality::Phase) {
        kest::PhaseKernel k;
        k.invert = a.invert;
        k.amplitude = a.amplitude;
        k.ratio = a.ratio;
        k.sigma = a.sigma;
        k.sigmaFactor = a.sigmaFactor;
        kernel = k;
    } else if (e.modality == Modality::Dic) {
        kest::DicKernel k;
        k.flip = a.invert;
        k.sigma = a.dicSigma;
        k.angleDeg = a.angleDeg;
        kernel = k;
    } else {
        kest::CallerPsf k;
        k.psf = a.psf;
        k.width = a.psfWidth;
        k.height = a.psfHeight;
        k.negate = a.negatePsf;
        kernel = k;
    }
    kest::buildModel(H, R, a.width, a.height, kernel, a.smoothness);
    const kest::VectorT<T> g = kest::multiplyTransposed(x.data(), H);
    // The result is copied into floats whatever the precision T.
    return std::vector<float>(g.data(), g.data() + g.size());
}

// Pearson correlation of two vectors of equal length: 1 when one is a rising linear function of
// the other. A constant vector makes the denominator 0 and the result NaN, which fails any
// EXPECT_GT.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= a.size();
    mb /= b.size();
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

TEST(Restore, RecoversASparseObjectFromItsModelledImage) {
    const int w = 32, h = 32;
    const std::vector<float> x = sparseObject(w, h);
    for (const Entry& e : entries()) {
        SCOPED_TRACE(e.name);
        Arguments a;
        a.width = w;
        a.height = h;
        // With 16 x 16 tiles, a tiled export splits the 32 x 32 image into four tiles.
        a.sigmaFactor = 2;
        a.sparsity = 1e-3f;
        a.smoothness = 0.01f;
        a.tol = 1e-8f;
        a.maxIter = 3000;
        a.blockWidth = a.blockHeight = 16;
        // The image is made in the precision of the export's own matrices.
        const std::vector<float> g = e.dbl ? observe<double>(e, a, x) : observe<float>(e, a, x);
        std::vector<float> out(w * h);
        a.in = g.data();
        a.out = out.data();
        Console console;
        ASSERT_EQ(e.call(a), KEST_OK);

        // The restoration must correlate above 0.95 with the object and must beat the observed
        // image's correlation by more than 0.3.
        const double restored = correlation(out, x), raw = correlation(g, x);
        EXPECT_GT(restored, 0.95);
        EXPECT_GT(restored, raw + 0.3);
        double inside = 0, outside = 0;
        int nInside = 0, nOutside = 0;
        for (int i = 0; i < w * h; ++i) {
            if (x[i] > 0) {
                inside += out[i];
                ++nInside;
            } else {
                outside += out[i];
                ++nOutside;
            }
        }
        // The mean inside the blobs must exceed ten times the mean over the background.
        EXPECT_GT(inside / nInside, 10 * (outside / nOutside));
    }
}

}  // namespace
