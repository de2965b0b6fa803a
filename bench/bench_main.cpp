// kest_bench: runs every benchmark (medians of --repetitions=N runs, 5 by
// default; other arguments go to Google Benchmark) and prints one table in
// which each time is also set against the time its bytes take at the triad
// bandwidth measured in the same run, followed by the targets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench.h"

namespace kest_bench {

namespace {

// One benchmark's row: seconds is its median time, bytes is its "bytes" counter, and error is set
// once any of its runs fails, which makes find() skip the row.
struct Figure {
    std::string name;
    double seconds = 0;
    double bytes = 0;
    std::map<std::string, double> counters;  // the others a benchmark reports
    std::string error;
};

// Keeps the median of every benchmark (its only run when it ran once),
// printing nothing but a dot per run on standard error.
class TableReporter : public benchmark::BenchmarkReporter {
   public:
    // Returning true lets the runs go on. Nothing is printed here, because printTable prints its
    // own machine line.
    bool ReportContext(const Context&) override { return true; }

    // With several repetitions, Google Benchmark reports each repetition as an iteration run and
    // then its aggregates. Only the "median" aggregate is kept. With a single repetition the
    // iteration run itself is kept. Every other run, including the mean and stddev aggregates,
    // only prints a progress dot.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                figureNamed(name).error = run.error_message;
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool only = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !only) {
                std::fputc('.', stderr);
                continue;
            }
            Figure& f = figureNamed(name);
            // The adjusted real time is per iteration in the run's unit, which is the manual time
            // where UseManualTime is set. Dividing by the unit's multiplier gives seconds: 12.5 in
            // milliseconds is divided by 1e3 to give 0.0125 s.
            f.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Counters other than "bytes" are kept by name, such as the late sweeps' "first",
            // "zeros" and "subnormals", for printTargets to look up.
            for (const auto& [counter, value] : run.counters) {
                if (counter == "bytes") {
                    f.bytes = value.value;
                } else {
                    f.counters[counter] = value.value;
                }
            }
        }
    }

    void Finalize() override { std::fputc('\n', stderr); }

    const std::vector<Figure>& figures() const { return all; }

    // Returns the first row of that name that has no error. A null result makes every target that
    // needs the row skip itself.
    const Figure* find(const std::string& name) const {
        for (const Figure& f : all)
            if (f.name == name && f.error.empty()) return &f;
        return nullptr;
    }

   private:
    // Searches linearly and appends a row on a name's first report, so the table lists benchmarks
    // in the order they first reported. The returned reference holds only until the next append,
    // since push_back may reallocate.
    Figure& figureNamed(const std::string& name) {
        for (Figure& f : all)
            if (f.name == name) return f;
        Figure f;
        f.name = name;
        all.push_back(f);
        return all.back();
    }

    std::vector<Figure> all;
};

// Takes the text after "model name" up to the first colon, skipping the colon and the space after
// it (colon + 2). With no such line, or no readable file, it gives "unknown processor".
std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(colon + 2);
    }
    return "unknown processor";
}

// Decimal megabytes with one decimal: 15,000,000 bytes prints as "15.0 MB".
std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// 0.0125 s prints as "12.50 ms".
std::string milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

void printTable(const TableReporter& reporter, double triad, int repetitions) {
    std::printf("machine: %s, nproc %ld; medians of %d runs; triad bandwidth %.2f GB/s\n\n",
                cpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), repetitions, triad / 1e9);
    std::printf("%-52s %12s %12s %9s %12s %8s\n", "figure", "median", "bytes", "GB/s", "at triad",
                "ratio");
    // 110 is the sum of the column widths 52, 12, 12, 9, 12 and 8, plus the five spaces between
    // the columns.
    std::printf("%s\n", std::string(110, '-').c_str());
    for (const Figure& f : reporter.figures()) {
        if (!f.error.empty()) {
            std::printf("%-52s %s\n", f.name.c_str(), f.error.c_str());
            continue;
        }
        const double atTriad = f.bytes / triad;
        std::printf("%-52s %12s %12s %9.2f %12s %8.3f\n", f.name.c_str(),
                    milliseconds(f.seconds).c_str(), megabytes(f.bytes).c_str(),
                    f.bytes / f.seconds / 1e9, milliseconds(atTriad).c_str(), f.seconds / atTriad);
    }
}

// A target is met when the ratio is at most the limit. "met    " is padded to the width of "NOT
// MET" so that the details line up.
void printTarget(const char* what, double ratio, double limit, const std::string& detail) {
    std::printf("  %-64s %8.3f  (<= %g) %s  %s\n", what, ratio, limit,
                ratio <= limit ? "met    " : "NOT MET", detail.c_str());
}

// Each target is printed only when every row it needs was found without an error. The others are
// left out silently.
void printTargets(const TableReporter& reporter, double triad,
                  const std::vector<PeakMemory>& peaks) {
    std::printf("\ntargets\n");
    const std::pair<Modality, const char*> sweeps[] = {{Modality::Phase, "float"},
                                                       {Modality::Dic, "float"},
                                                       {Modality::Phase, "double"},
                                                       {Modality::Dic, "double"}};
    for (const auto& [modality, type] : sweeps) {
        const std::string name = sweepName(modality, 512, type);
        const Figure* f = reporter.find(name);
        if (!f) continue;
        const double atTriad = f->bytes / triad;
        // Phase contrast, whose A is the larger, is held to the tighter
        // limits, the float sweep (what the program runs) to the tightest.
        const bool phase = modality == Modality::Phase;
        // As an example, a phase float sweep of 2 ms whose A bytes take 12 ms at triad has a ratio
        // of 0.167, which meets 0.2. A DIC sweep may take up to the full triad time.
        const double limit = phase ? (std::string(type) == "float" ? 0.2 : 0.3) : 1.0;
        printTarget((name + ": time / time of A's bytes at triad").c_str(), f->seconds / atTriad,
                    limit, milliseconds(f->seconds) + " vs " + milliseconds(atTriad));
    }
    // Compares each late sweep with the first sweeps timed in the same iterations, through the
    // counter "first", and allows 15% more time. A row missing any of the three counters is
    // skipped. The zero and subnormal shares are fractions, printed as percentages: 0.42 prints as
    // "42%".
    for (const auto& [modality, type] : sweeps) {
        const Figure* late = reporter.find(lateSweepName(modality, 512, type));
        if (!late) continue;
        const auto first = late->counters.find("first");
        const auto zeros = late->counters.find("zeros");
        const auto subnormals = late->counters.find("subnormals");
        if (first == late->counters.end() || zeros == late->counters.end() ||
            subnormals == late->counters.end())
            continue;
        char shares[64];
        std::snprintf(shares, sizeof shares, " (x: %.0f%% zero, %.0f%% subnormal)",
                      100 * zeros->second, 100 * subnormals->second);
        printTarget(("late / first sweep, " + nameOf(modality) + " 512^2 " + type).c_str(),
                    late->seconds / first->second, 1.15,
                    milliseconds(late->seconds) + " vs " + milliseconds(first->second) + shares);
    }
    // The float sweep streams half the bytes of the double one: it should take
    // no longer, early and late in a solve.
    for (const auto name : {sweepName, lateSweepName}) {
        // name is sweepName on the first pass and lateSweepName on the second, so both early and
        // late sweeps are compared.
        const Figure* f = reporter.find(name(Modality::Phase, 512, "float"));
        const Figure* d = reporter.find(name(Modality::Phase, 512, "double"));
        if (!f || !d) continue;
        printTarget((name(Modality::Phase, 512, "float") + ": time / double's").c_str(),
                    f->seconds / d->seconds, 1.0,
                    milliseconds(f->seconds) + " vs " + milliseconds(d->seconds));
    }
    const Figure* model = reporter.find(modelName(Modality::Phase, 512));
    const Figure* formation = reporter.find(formationName(Modality::Phase, 512));
    const Figure* sweep = reporter.find(sweepName(Modality::Phase, 512, "float"));
    if (model && formation && sweep) {
        // The model build and the formation of Ht and A together must cost no more than 60 float
        // sweeps. For example, 30 ms plus 20 ms against 60 × 1 ms gives 0.833, which is met.
        const double both = model->seconds + formation->seconds;
        printTarget("model build + Ht and A formed, phase 512^2: time / 60 sweeps",
                    both / (60 * sweep->seconds), 1.0,
                    milliseconds(both) + " vs " + milliseconds(60 * sweep->seconds));
    }
    const Figure* smooth = reporter.find(kSmoothName);
    const Figure* plainSmooth = reporter.find(kPlainSmoothName);
    // The smoothing export must run at least eight times as fast as the one-tap-at-a-time loop
    // (0.125 = 1/8).
    if (smooth && plainSmooth) {
        printTarget("kestSmooth 1024^2, order 2, sigma 50: time / old loop's time",
                    smooth->seconds / plainSmooth->seconds, 0.125,
                    milliseconds(smooth->seconds) + " vs " + milliseconds(plainSmooth->seconds));
    }
    // The set-up and the sweep are both measured at kLargeSize, so the set-up is weighed against
    // 15 sweeps of the same frame.
    const Figure* setup = reporter.find(setupName(Modality::Phase, kLargeSize));
    const Figure* large = reporter.find(sweepName(Modality::Phase, kLargeSize, "float"));
    if (setup && large) {
        printTarget(
            ("set-up, phase " + std::to_string(kLargeSize) + "^2: time / 15 sweeps").c_str(),
            setup->seconds / (15 * large->seconds), 1.0,
            milliseconds(setup->seconds) + " vs " + milliseconds(15 * large->seconds));
    }
    // A peakBytes of 0 marks a child that failed. For the program row it also means the child
    // never ran, when the scratch folder, the program or the frame was missing. For example, 300
    // MB over 2048² = 4,194,304 pixels is 71.5 B/px, which is 0.715 of a 100 B/px limit.
    for (const PeakMemory& p : peaks) {
        const std::string what = "peak resident memory, " + p.what + ": bytes per pixel / limit";
        if (p.peakBytes <= 0) {
            std::printf("  %s: not measured (the child failed)\n", what.c_str());
            continue;
        }
        char detail[64];
        std::snprintf(detail, sizeof detail, "%.1f B/px vs %.0f B/px (%s)", p.perPixel,
                      p.limitPerPixel, megabytes(p.peakBytes).c_str());
        printTarget(what.c_str(), p.perPixel / p.limitPerPixel, 1.0, detail);
    }
}

/* takes --repetitions=N out of the arguments */
int repetitionsFrom(int& argc, char** argv) {
    // Every --repetitions= argument is removed and the last one wins. The remaining arguments are
    // packed down in place from argv[1], so Google Benchmark never sees the flag.
    int repetitions = 5;
    const char* flag = "--repetitions=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            repetitions = std::atoi(argv[i] + std::strlen(flag));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // atoi gives 0 for text that is not a number, so values such as "abc", 0 or -3 all become a
    // single repetition.
    return repetitions < 1 ? 1 : repetitions;
}

}  // namespace

}  // namespace kest_bench

// The order matters here. The flag must leave argv before benchmark::Initialize, or it would be
// reported as unrecognized. The forked children must start before the benchmarks grow this
// process. The triad must exist because every "at triad" figure divides by its bandwidth.
int main(int argc, char** argv) {
    using namespace kest_bench;
    const int repetitions = repetitionsFrom(argc, argv);
    // First, while this process is still small: the child starts from it.
    const std::vector<PeakMemory> peaks = measurePeakMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerTriad(repetitions);
    registerCases(repetitions);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Figure* triad = reporter.find(kTriadName);
    if (!triad) {
        std::fprintf(stderr, "the triad probe did not run; no table without it\n");
        return 1;
    }
    // The triad row's bytes over its median seconds, in bytes per second. For example, 1.2e9 bytes
    // in 0.06 s gives 2e10, which prints as 20.00 GB/s.
    const double bandwidth = triad->bytes / triad->seconds;
    // Drops the systems still cached by systemFor once no benchmark needs them, before the tables
    // are printed.
    releaseSystems();
    printTable(reporter, bandwidth, repetitions);
    printTargets(reporter, bandwidth, peaks);
    benchmark::Shutdown();
    return 0;
}
