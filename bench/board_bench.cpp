// The simulated board's cost: a 256-word getmem through the library in both
// widths, and the same library path over a backend that only counts accesses
// (its reads give 0, which the link takes as an acknowledge every time).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kbx/sim_board.h"
#include "kbxhost.h"

namespace {

constexpr uint32_t kWords = 256;
constexpr uint32_t kBuffer = 0x809A00;

// Both callbacks below reach this through their ctx pointer and add one per call, so a run's total
// is reads plus writes, whatever the register.
struct Counter {
    uint64_t accesses = 0;
};
uint8_t count_read(void *ctx, uint16_t)
{
    ++static_cast<Counter *>(ctx)->accesses;
    return 0;
}
void count_write(void *ctx, uint16_t, uint8_t) { ++static_cast<Counter *>(ctx)->accesses; }

void report(benchmark::State &state, uint64_t accesses)
{
    // The plain counter is the mean per getmem call. The second needs the raw total: kIsRate
    // divides it by the run's time and kInvert turns the result over, so 50,000 accesses in 1 ms
    // come out as 20 ns each.
    state.counters["accesses"] =
        benchmark::Counter(static_cast<double>(accesses) / static_cast<double>(state.iterations()));
    state.counters["ns_per_access"] =
        benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void getmem_on_board(benchmark::State &state, const char *settings)
{
    std::string error;
    auto board = kbx::sim::make_board(settings, error);
    if (!board) {
        state.SkipWithError(error.c_str());
        return;
    }
    const kbx_port_io io = board->io();
    kbx_set_port_io(&io);
    if (get_buswidth() != NO_ERR) state.SkipWithError("width negotiation failed");
    uint32_t words[kWords];
    // Taken after the width negotiation, so that its accesses stay out of the count. The
    // difference in ticks is what report() treats as the number of accesses.
    const uint64_t start = board->ticks();
    for (auto _ : state) {
        if (getmem(kBuffer, kWords, words) != NO_ERR) state.SkipWithError("getmem failed");
        benchmark::DoNotOptimize(words);
    }
    report(state, board->ticks() - start);
    kbx_set_port_io(nullptr);
}

void getmem_on_counter(benchmark::State &state, bool bytes)
{
    Counter counter;
    const kbx_port_io io{count_read, count_write, &counter};
    kbx_set_port_io(&io);
    // Nothing is negotiated over the counter, so these globals are set by hand where
    // getmem_on_board calls get_buswidth. The three belong together: change the width of one and
    // the other two must follow.
    bus_width = bytes ? 3 : 7;
    bus_step = bytes ? -8 : -4;
    ctrl_shadow = bytes ? 0xA0 : 0;
    uint32_t words[kWords];
    for (auto _ : state) {
        if (getmem(kBuffer, kWords, words) != NO_ERR) state.SkipWithError("getmem failed");
        benchmark::DoNotOptimize(words);
    }
    report(state, counter.accesses);
    // The io holds the address of the local counter, so it must be taken off before this function
    // returns.
    kbx_set_port_io(nullptr);
}

void BM_Getmem256_Board4bit(benchmark::State &s) { getmem_on_board(s, "state=kernel,width=4"); }
void BM_Getmem256_Board8bit(benchmark::State &s) { getmem_on_board(s, "state=kernel,width=8"); }
void BM_Getmem256_Counting4bit(benchmark::State &s) { getmem_on_counter(s, false); }
void BM_Getmem256_Counting8bit(benchmark::State &s) { getmem_on_counter(s, true); }

BENCHMARK(BM_Getmem256_Board4bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Getmem256_Board8bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Getmem256_Counting4bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Getmem256_Counting8bit)->Unit(benchmark::kMicrosecond);

}  // namespace
