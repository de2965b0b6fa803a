// Multiplicative-update solver: sign split, update rules, stopping rules,
// console transcript, callback and cancel flag.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "munnqp.h"
#include "sparse_fixtures.h"
#include "split_product.h"

using kest::SparseMatrixT;
using kest::VectorRefT;
using kest::VectorT;
using kest_test::Column;
using kest_test::makeMatrix;

namespace {

constexpr double kEps = 0x1p-52;
constexpr int kWidth = 7, kHeight = 9, kCbInt = 42;
constexpr double kCbDouble = 2.5;

using Dense = std::vector<std::vector<double>>;

// Stores the non-zero entries of a dense (symmetric) matrix, by columns.
template <class T>
SparseMatrixT<T> sparse(const Dense& a) {
    std::vector<Column<T>> cols(a.size());
    for (size_t j = 0; j < a.size(); ++j)
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i][j] != 0) cols[j].push_back({i, static_cast<T>(a[i][j])});
    return makeMatrix<T>(a.size(), cols);
}

struct Call {
    const float* x;
    double cbDouble;
    int width, height, cbInt, iteration;
    double change;
    float x0;
};

// What the progress callback saw; it may also mark its place in the console
// output and raise a cancel flag.
std::vector<Call> calls;
bool markOutput = false;
int* raiseOnCall = nullptr;

void record(float* x, double cbDouble, int width, int height, int cbInt, int iteration,
            double change) {
    calls.push_back({x, cbDouble, width, height, cbInt, iteration, change, x[0]});
    if (markOutput) std::cout << "<callback>" << std::endl;
    if (raiseOnCall) *raiseOnCall = 1;
}

struct Settings {
    bool init = true;
    double lambda = 0;
    double alpha = -1;
    double tol = -1;
    int maxIter = -1;
    const int* cancel = nullptr;
    bool verbose = false;
};

/* the solver's defaults, plain L1 of weight 0, printing */
kest::SolverSettings verboseDefaults(kestProgressCallback callback) {
    kest::SolverSettings s;
    s.lambda = 0;
    s.alpha = -1;
    s.progress.verbose = true;
    s.progress.callback = callback;
    s.progress.width = kWidth;
    s.progress.height = kHeight;
    s.progress.cbInt = kCbInt;
    s.progress.cbDouble = kCbDouble;
    return s;
}

template <class T>
void run(std::vector<float>& x, const SparseMatrixT<T>& A, std::vector<double> b,
         const Settings& s) {
    VectorRefT<float> xv(x.data(), x.size());
    VectorRefT<double> bv(b.data(), b.size());
    kest::SolverSettings settings = verboseDefaults(record);
    settings.lambda = s.lambda;
    settings.alpha = s.alpha;
    settings.tol = s.tol;
    settings.maxIter = s.maxIter;
    settings.cancel = s.cancel;
    settings.progress.verbose = s.verbose;
    kest::munnqp(xv, A, bv, s.init, settings);
}

template <class T>
std::vector<float> solve(const Dense& a, const std::vector<double>& b, std::vector<float> x,
                         const Settings& s) {
    run(x, sparse<T>(a), b, s);
    return x;
}

template <class F>
std::string consoleOf(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The time column is the one part of a progress row that depends on the
// clock: check its form and replace it.
std::string maskTimes(const std::string& text) {
    static const std::regex timeField(R"(\d\.\d{6}e[+-]\d{2} *)");
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.size() == 44 && std::regex_match(line.substr(28), timeField))
            line = line.substr(0, 28) + "<time>";
        out += line + "\n";
    }
    return out;
}

template <class T>
class Munnqp : public ::testing::Test {
   protected:
    void SetUp() override {
        flags = std::cout.flags();
        precision = std::cout.precision();
        calls.clear();
        markOutput = false;
        raiseOnCall = nullptr;
    }
    void TearDown() override {
        std::cout.flags(flags);
        std::cout.precision(precision);
    }
    std::ios::fmtflags flags;
    std::streamsize precision;
};
using MatrixTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Munnqp, MatrixTypes);

const std::ios::fmtflags kLeftScientific = std::ios::left | std::ios::scientific;
const std::ios::fmtflags kPlain = std::ios::dec | std::ios::skipws;

TYPED_TEST(Munnqp, SplitProductSeparatesSignsAndKeepsTheProductPrecision) {
    using T = TypeParam;
    // Symmetric, with stored zeros at (0, 2) and (2, 0).
    const auto A = makeMatrix<T>(3, {{{0, T(2)}, {1, T(-1)}, {2, T(0)}},
                                     {{0, T(-1)}, {1, T(0.1)}, {2, T(3)}},
                                     {{0, T(0)}, {1, T(3)}, {2, T(-0.5)}}});
    std::vector<float> xs = {0.5f, 1.0f / 3, 0.25f};
    VectorRefT<float> x(xs.data(), xs.size());
    VectorT<double> xp(3, NAN), xm(3, NAN);
    kest::splitColumns(A, x.data(), xp.data(), xm.data());

    // a * x in the matrix's own type, then widened
    auto p = [](double a, float v) { return static_cast<double>(static_cast<T>(a) * T(v)); };
    EXPECT_EQ(xp[0], 1.0);
    EXPECT_EQ(xm[0], p(1, xs[1]));
    EXPECT_EQ(xp[1], p(0.1, xs[1]) + 0.75);
    EXPECT_EQ(xm[1], 0.5);
    EXPECT_EQ(xp[2], p(3, xs[1]));
    EXPECT_EQ(xm[2], 0.125);
    // 3 * float(1/3) is 1 only when the product is rounded to float.
    EXPECT_EQ(xp[2] == 1.0, (std::is_same_v<T, float>));
}

// Runs on the 1 x 1 problem A = [2], b = [-1], starting from 0.7 unless init.
struct ConsoleCase {
    const char* name;
    bool init;
    double tol;
    int maxIter;
    int cancel;
    bool verbose;
    std::ios::fmtflags flagsBefore;
    int precisionBefore;
    std::string text;
    float x;
    size_t callbacks;
};

TYPED_TEST(Munnqp, ConsoleTranscriptResultAndStreamState) {
    const std::string header = "ITER        CHANGE          TIME\n";
    const std::string tolLine = "Error tolerance = 4.44089e-13, maximum iterations = 100.\n";
    const std::string cancelled = tolLine + header + "Cancelled at iteration 0.\n";
    // clang-format off
    const ConsoleCase cases[] = {
        // Sweep 0 sets x to 0.5 (change 0.25), sweep 1 changes nothing. The
        // tolerance prints in the caller's format, the rest in the solver's.
        {"converges", true, -1, -1, 0, true, kPlain, 3,
         "Error tolerance = 4.44e-13, maximum iterations = 100.\n" + header +
         "1           0.000000e+00    <time>\n"
         "Converged at iteration 1 (0.000000e+00 < 4.440892e-13)\n", 0.5f, 2},
        // A change equal to the tolerance does not stop the run.
        {"change equal to tol", true, 0.25, -1, 0, true, kPlain, 6,
         "Error tolerance = 0.25, maximum iterations = 100.\n" + header +
         "1           0.000000e+00    <time>\n"
         "Converged at iteration 1 (0.000000e+00 < 2.500000e-01)\n", 0.5f, 2},
        {"no sweeps", true, -1, 0, 0, true, kPlain, 6,
         "Error tolerance = 4.44089e-13, maximum iterations = 0.\n" + header, 1.0f, 0},
        {"limit reached", true, 0, 3, 0, true, kPlain, 6,
         "Error tolerance = 0, maximum iterations = 3.\n" + header, 0.5f, 0},
        {"cancelled on entry", true, -1, -1, 1, true, kPlain, 6, cancelled, 1.0f, 0},
        {"cancelled on entry, warm start", false, -1, -1, 1, true, kPlain, 6, cancelled, 0.7f, 0},
        {"quiet", true, -1, -1, 0, false, kPlain | kLeftScientific, 3, "", 0.5f, 0},
    };
    // clang-format on
    const auto A = sparse<TypeParam>({{2}});
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        std::cout.flags(c.flagsBefore);
        std::cout.precision(c.precisionBefore);
        std::vector<float> x = {0.7f};
        const int cancel = c.cancel;
        Settings s;
        s.init = c.init;
        s.tol = c.tol;
        s.maxIter = c.maxIter;
        s.cancel = &cancel;
        s.verbose = c.verbose;
        const std::string text = consoleOf([&] { run(x, A, {-1}, s); });
        EXPECT_EQ(maskTimes(text), c.text);
        EXPECT_EQ(x[0], c.x);
        EXPECT_EQ(calls.size(), c.callbacks);
        EXPECT_EQ(std::cout.flags() & kLeftScientific, std::ios::fmtflags{});
        EXPECT_EQ(std::cout.precision(), c.verbose ? 6 : c.precisionBefore);
    }
}

TYPED_TEST(Munnqp, MatrixWithoutEntriesHasToleranceZero) {
    // No change is below 0: both unknowns drop to 0 in sweep 0 and the run
    // ends silently at the limit of 100 sweeps per unknown.
    Settings s;
    s.verbose = true;
    std::vector<float> x = {0.7f, 0.7f};
    const std::string text = consoleOf([&] {
        run(x, sparse<TypeParam>({{0, 0}, {0, 0}}), {0, 0}, s);
    });
    EXPECT_EQ(text,
              "Error tolerance = 0, maximum iterations = 200.\n"
              "ITER        CHANGE          TIME\n");
    EXPECT_EQ(x, std::vector<float>({0, 0}));
}

TYPED_TEST(Munnqp, CallbackRunsWithTheLastRowAndAfterTheConvergedLine) {
    std::vector<float> x = {0.7f};
    std::vector<double> b = {-1};
    VectorRefT<float> xv(x.data(), 1);
    VectorRefT<double> bv(b.data(), 1);
    const auto A = sparse<TypeParam>({{2}});
    markOutput = true;
    const std::string text =
        consoleOf([&] { kest::munnqp(xv, A, bv, true, verboseDefaults(record)); });
    EXPECT_EQ(maskTimes(text),
              "Error tolerance = 4.44089e-13, maximum iterations = 100.\n"
              "ITER        CHANGE          TIME\n"
              "1           0.000000e+00    <time>\n"
              "<callback>\n"
              "Converged at iteration 1 (0.000000e+00 < 4.440892e-13)\n"
              "<callback>\n");
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.x, x.data());
        EXPECT_EQ(c.cbDouble, kCbDouble);
        EXPECT_EQ(c.width, kWidth);
        EXPECT_EQ(c.height, kHeight);
        EXPECT_EQ(c.cbInt, kCbInt);
        EXPECT_EQ(c.iteration, 1);
        EXPECT_EQ(c.change, 0.0);
        EXPECT_EQ(c.x0, 0.5f);
    }
}

TYPED_TEST(Munnqp, CancelRaisedByTheCallbackStopsTheNextSolve) {
    const Dense A = {{2}};
    int cancel = 0;
    raiseOnCall = &cancel;
    Settings s;
    s.cancel = &cancel;
    s.verbose = true;
    std::vector<float> x = {0.7f};
    // The flag is only read before a sweep: the converging run completes.
    std::string text = consoleOf([&] { run(x, sparse<TypeParam>(A), {-1}, s); });
    EXPECT_NE(text.find("Converged at iteration 1"), std::string::npos);
    EXPECT_EQ(text.find("Cancelled"), std::string::npos);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(cancel, 1);

    s.init = false;
    x = {0.25f};
    text = consoleOf([&] { run(x, sparse<TypeParam>(A), {-1}, s); });
    EXPECT_NE(text.find("Cancelled at iteration 0.\n"), std::string::npos);
    EXPECT_EQ(x[0], 0.25f);
    EXPECT_EQ(calls.size(), 2u);
}

void throwFromCallback(float*, double, int, int, int, int, double) {
    throw std::runtime_error("stop");
}

TYPED_TEST(Munnqp, ThrowingCallbackStillClearsTheStreamFlags) {
    std::vector<float> x = {0.7f};
    std::vector<double> b = {-1};
    VectorRefT<float> xv(x.data(), 1);
    VectorRefT<double> bv(b.data(), 1);
    const auto A = sparse<TypeParam>({{2}});
    consoleOf([&] {
        EXPECT_THROW(kest::munnqp(xv, A, bv, true, verboseDefaults(throwFromCallback)),
                     std::runtime_error);
    });
    EXPECT_EQ(std::cout.flags() & kLeftScientific, std::ios::fmtflags{});
}

TYPED_TEST(Munnqp, CancelFromAnotherThreadEndsARunWithoutLimit) {
    // With a tolerance of 0 and the largest limit only the flag can end it.
    volatile int cancel = 0;
    Settings s;
    s.tol = 0;
    s.maxIter = INT_MAX;
    s.cancel = const_cast<const int*>(&cancel);
    s.verbose = true;
    std::vector<float> x = {0.7f};
    const auto A = sparse<TypeParam>({{2}});
    const std::string text = consoleOf([&] {
        std::thread solver([&] { run(x, A, {-1}, s); });
        cancel = 1;
        solver.join();
    });
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nCancelled at iteration \d+\.\n$)")))
        << text;
}

TEST(MunnqpDefaults, IterationLimitIsCappedAtTheLargestInt) {
    struct Case {
        size_t n;
        int limit;
    };
    for (Case c : {Case{0, 0}, Case{5, 500}, Case{21474836, 2147483600}, Case{21474837, INT_MAX},
                   Case{SIZE_MAX, INT_MAX}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(kest::defaultIterationLimit(c.n), c.limit);
    }
}

TYPED_TEST(Munnqp, NegativeLimitRunsOneHundredSweepsPerUnknown) {
    // Every sweep scales each unknown by sqrt(0.99), so each of the 500
    // sweeps leaves a different result.
    const double k = -0.495;
    const Dense A = {
        {1, k, 0, 0, k}, {k, 1, k, 0, 0}, {0, k, 1, k, 0}, {0, 0, k, 1, k}, {k, 0, 0, k, 1}};
    const std::vector<double> b(5, 0.0);
    const std::vector<float> start(5, 1.0f);
    Settings s;
    s.tol = 0;
    const auto byDefault = solve<TypeParam>(A, b, start, s);
    s.maxIter = 500;
    EXPECT_EQ(byDefault, solve<TypeParam>(A, b, start, s));
    s.maxIter = 499;
    EXPECT_NE(byDefault, solve<TypeParam>(A, b, start, s));
}

TYPED_TEST(Munnqp, WarmStartZerosAreHeldAndAddNothingToTheProducts) {
    const Dense A = {
        {2, -0.5, 0.25, -0.75}, {-0.5, 1.5, 0.5, 0.25}, {0.25, 0.5, 3, -1}, {-0.75, 0.25, -1, 2.5}};
    const std::vector<double> b = {-1, 0.5, -2, -0.5};
    Settings s;
    s.init = false;
    s.lambda = 0.1;
    s.tol = 1e-14;
    s.maxIter = 300;
    const auto x = solve<TypeParam>(A, b, {0.5f, 0, 0.75f, 0}, s);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[3], 0.0f);
    // The held unknowns leave the others where the problem without them
    // would take them.
    const auto reduced = solve<TypeParam>({{2, 0.25}, {0.25, 3}}, {-1, -2}, {0.5f, 0.75f}, s);
    EXPECT_EQ(x[0], reduced[0]);
    EXPECT_EQ(x[2], reduced[1]);
    EXPECT_GT(x[0], 0.0f);
    EXPECT_GT(x[2], 0.0f);

    // Held even when a neighbour's NaN reaches its products.
    const auto poisoned = solve<TypeParam>({{2, -1}, {-1, 2}}, {-1, -1}, {0, NAN}, s);
    EXPECT_EQ(poisoned[0], 0.0f);
    EXPECT_TRUE(std::isnan(poisoned[1]));
}

TYPED_TEST(Munnqp, AlphaZeroMeansEpsAndNegativeAlphaMeansPlainWeight) {
    // From a tiny start the reweighting denominator alpha + x is dominated
    // by alpha, so any other treatment of 0 shows in the result.
    Settings s;
    s.init = false;
    s.lambda = 1e-20;
    s.tol = 0;
    s.maxIter = 1;
    auto with = [&](double alpha) {
        s.alpha = alpha;
        return solve<TypeParam>({{1}}, {-1}, {1e-30f}, s);
    };
    EXPECT_EQ(with(0), with(kEps));
    EXPECT_NE(with(0), with(1e-300));
    EXPECT_EQ(with(-1), with(-7));
    EXPECT_NE(with(-1), with(kEps));
}

TYPED_TEST(Munnqp, ValuesAboveOneAreStoredAsOneAndMeasuredFromThere) {
    // Unlimited, sweep 0 would take 0.5 to 4 (change 12.25); limited, the
    // change is 0.25 and the run stops below a tolerance of 0.3.
    Settings s;
    s.init = false;
    s.tol = 0.3;
    s.verbose = true;
    std::vector<float> x = {0.5f};
    consoleOf([&] { run(x, sparse<TypeParam>({{1}}), {-4}, s); });
    EXPECT_EQ(x[0], 1.0f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].iteration, 0);
    EXPECT_EQ(calls[0].change, 0.25);
}

struct RoundingCase {
    const char* name;
    Dense A;
    std::vector<double> b;
    double lambda;
    double alpha;
};

TYPED_TEST(Munnqp, ValuesRoundedBelowZeroBecomePositiveZero) {
    // In each problem the optimum is 0 and rounding takes the plain update a
    // little below it (around -1e-16). Kept negative, such a value stays
    // negative, or makes a later reweighting divide by 0, or puts a
    // negative product under the root; the latter two end the run as
    // "converged" with NaN.
    const RoundingCase cases[] = {
        {"plain weight", {{1}}, {-3.9}, 4, -1},
        {"reweighted", {{0.25}}, {-2.4}, 3, 0},
        {"coupled", {{1.5, -0.5}, {-0.5, 1.5}}, {0.9, -0.8}, 0.8, -1},
    };
    for (const RoundingCase& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        Settings s;
        s.lambda = c.lambda;
        s.alpha = c.alpha;
        s.verbose = true;
        std::vector<float> x(c.b.size());
        const std::string text = consoleOf([&] { run(x, sparse<TypeParam>(c.A), c.b, s); });
        for (float v : x) {
            EXPECT_EQ(v, 0.0f);
            EXPECT_FALSE(std::signbit(v));
        }
        ASSERT_FALSE(calls.empty()) << text;
        EXPECT_TRUE(std::isfinite(calls.back().change)) << text;
    }
}

}  // namespace
