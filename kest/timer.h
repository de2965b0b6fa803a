// Elapsed wall time on a monotonic clock, for the console's time lines.
#ifndef KEST_TIMER_H
#define KEST_TIMER_H

#include <chrono>
#include <cstdint>

namespace kest {

class Timer {
   public:
    Timer() : frequency(ticksPerSecond()), start(now()) {}

    void restart() { start = now(); }

    // Seconds since construction or the last restart.
    double elapsed() const { return static_cast<double>(now() - start) / frequency; }

   private:
    using Clock = std::chrono::steady_clock;

    static double ticksPerSecond() {
        return static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);
    }
    static std::int64_t now() {
        return static_cast<std::int64_t>(Clock::now().time_since_epoch().count());
    }

    double frequency;
    std::int64_t start;
};

}  // namespace kest

#endif
