// Counts the program's allocations, to show that the spectrum of a live
// trace (twenty buffers a second) takes no memory after its first.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "kbx/analysis.h"

namespace {
std::atomic<long> g_allocations{0};
}

// GCC takes the free below for one of memory from new; here it is malloc's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size)
{
    ++g_allocations;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace kbx::scope {
namespace {

TEST(SpectrumAllocation, ComputeAllocatesNothingAfterItsFirstCall)
{
    std::vector<int16_t> samples(512);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(10000 * std::sin(0.3 * static_cast<double>(i)));
    SpectrumAnalyzer analyzer(512);
    Spectrum s;
    analyzer.compute(samples, 44642.857, s);
    const long before = g_allocations.load();
    for (int k = 0; k < 20; ++k) {
        samples[static_cast<std::size_t>(k)] = 0;
        analyzer.compute(samples, 44642.857, s);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_EQ(s.db.size(), 257u);
}

}  // namespace
}  // namespace kbx::scope
