// The library keeps no state: restorations run on several threads at once
// give what they give one after another, and a fault caught on one thread
// leaves the work of the others alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "restore_fixtures.h"

namespace {

using kest_test::Arguments;
using kest_test::entries;
using kest_test::Entry;
using kest_test::Modality;
using kest_test::testImage;

constexpr int kThreads = 4;
constexpr int kWidth = 24, kHeight = 20;

// The solver prints from every thread; its lines go to /dev/null meanwhile.
// (Standard output writes through the C stream, which locks per call, so a
// different file under it is safe; a different stream buffer would not be.)
class QuietStandardOutput {
   public:
    QuietStandardOutput() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStandardOutput() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

   private:
    int saved;
};

// A restoration of the test image with its own buffers; tiled entries run
// four tiles first. A fixed number of sweeps keeps every thread busy.
struct Job {
    const Entry* entry;
    std::vector<float> in = testImage(kWidth, kHeight);
    std::vector<float> out = std::vector<float>(in.size());
    int status = -1;

    explicit Job(const Entry& e) : entry(&e) {}

    void run() {
        Arguments a;
        a.in = in.data();
        a.out = out.data();
        a.width = kWidth;
        a.height = kHeight;
        a.blockWidth = kWidth / 2;
        a.blockHeight = kHeight / 2;
        a.maxIter = 40;
        a.tol = 0;
        status = entry->call(a);
    }
};

// Starts every function at once, as far as the threads allow, and waits
// for all of them.
void runTogether(const std::vector<std::function<void()>>& work) {
    std::atomic<int> waiting{static_cast<int>(work.size())};
    std::vector<std::thread> threads;
    for (const auto& w : work)
        threads.emplace_back([&waiting, &w] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            w();
        });
    for (auto& t : threads) t.join();
}

TEST(Threads, ARestorationOnFourThreadsAtOnceGivesTheSequentialResult) {
    for (const Entry& e : entries()) {
        SCOPED_TRACE(e.name);
        std::vector<Job> jobs(kThreads, Job(e));
        Job sequential(e);
        {
            QuietStandardOutput quiet;
            sequential.run();
            std::vector<std::function<void()>> work;
            for (Job& job : jobs) work.push_back([&job] { job.run(); });
            runTogether(work);
        }
        ASSERT_EQ(sequential.status, KEST_OK);
        for (const Job& job : jobs) {
            EXPECT_EQ(job.status, KEST_OK);
            EXPECT_EQ(job.out, sequential.out);  // bit for bit
        }
    }
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultingCallback(float*, double,
                                                                                     int, int, int,
                                                                                     int, double) {
    volatile int* volatile p = nullptr;
    (void)*p;
}

TEST(Threads, AFaultOnOneThreadLeavesTheOthersResultsAlone) {
    std::vector<Job> jobs;
    for (const Entry& e : entries())
        if (e.modality != Modality::Psf && jobs.size() < kThreads) jobs.emplace_back(e);
    std::unique_ptr<QuietStandardOutput> quiet(new QuietStandardOutput);
    for (Job& job : jobs) job.run();

    const int rounds = 3, faults = 10;
    std::vector<std::vector<float>> results(jobs.size() * rounds);
    std::vector<int> statuses(jobs.size() * rounds, -1), faultStatuses(faults, -1);
    std::vector<std::function<void()>> work;
    for (size_t j = 0; j < jobs.size(); ++j)
        work.push_back([&, j] {
            for (int r = 0; r < rounds; ++r) {
                Job job(*jobs[j].entry);
                job.run();
                statuses[j * rounds + r] = job.status;
                results[j * rounds + r] = job.out;
            }
        });
    work.push_back([&] {
        // The fault abandons the frames of the solve, and their memory.
        kest_test::AbandonedMemory abandoned;
        std::vector<float> in = testImage(kWidth, kHeight), out(in.size());
        for (int& status : faultStatuses) {
            Arguments a;
            a.in = in.data();
            a.out = out.data();
            a.width = kWidth;
            a.height = kHeight;
            a.tol = 1e30f;  // converged at once: the callback runs
            a.callback = faultingCallback;
            status = kest_test::entry("kestPreconditionDic").call(a);
        }
    });
    runTogether(work);
    quiet.reset();

    for (int status : faultStatuses) EXPECT_EQ(status, KEST_ERROR_ACCESS_VIOLATION);
    for (size_t j = 0; j < jobs.size(); ++j)
        for (int r = 0; r < rounds; ++r) {
            SCOPED_TRACE(std::string(jobs[j].entry->name) + ", round " + std::to_string(r));
            ASSERT_EQ(jobs[j].status, KEST_OK);
            EXPECT_EQ(statuses[j * rounds + r], KEST_OK);
            EXPECT_EQ(results[j * rounds + r], jobs[j].out);
        }
}

}  // namespace
