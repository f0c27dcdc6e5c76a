// The session API's own cost, as a C program calls it: 256 words (and one)
// read through kbx_session_peek on the simulated board, the kernel up. The
// yardstick for Python's board.peek (bench/python_bench.py).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "kbxhost.h"

namespace {

void BM_Peek(benchmark::State &state)
{
    char error[256];
    kbx_session *s = kbx_session_open("sim:state=kernel", error, sizeof error);
    if (!s) {
        state.SkipWithError(error);
        return;
    }
    uint32_t words[256];
    if (kbx_session_peek(s, 0x809A00, static_cast<uint32_t>(state.range(0)), words) != NO_ERR) {  // the bring-up, once
        state.SkipWithError(kbx_session_failure_detail(s));
        kbx_session_close(s);
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(kbx_session_peek(s, 0x809A00, static_cast<uint32_t>(state.range(0)), words));
        benchmark::ClobberMemory();
    }
    kbx_session_close(s);
}
BENCHMARK(BM_Peek)->Arg(256)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
