#include "loader/RunWatch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The run's limit is loadTimeout / 1000 + 2 one-second steps (at least one):
// the watchdog hands the outcome over at the limit itself, never after it,
// and the loader thread gets the grace (or half a limit too short for it)
// before that.
TEST(WatchdogDeadlinesTest, GraceEndsAtTheRunsLimit)
{
    const struct {
        int32_t loadTimeout;
        DWORD raise;
        DWORD handOver;
    } cases[] = {
        {30000, 30000, 32000},  // the default
        {30999, 30000, 32000},
        {4000, 4000, 6000},
        {1000, 1500, 3000},  // too short for the whole grace
        {999, 1000, 2000},
        {0, 1000, 2000},
        {-1500, 500, 1000},
        {INT32_MIN, 500, 1000},
        {INT32_MAX, 2147483000u, 2147485000u},
    };
    for (const auto& c : cases) {
        const WatchdogDeadlines deadlines = WatchdogDeadlinesFor(c.loadTimeout);
        EXPECT_EQ(deadlines.raiseMs, c.raise) << c.loadTimeout;
        EXPECT_EQ(deadlines.handOverMs, c.handOver) << c.loadTimeout;
    }
}

}  // namespace
