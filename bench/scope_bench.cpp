// One redraw of a full buffer, and one timer tick (poll of 512 samples on the
// simulated board plus the redraw), as the view does twenty times a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "kbx/sim_board.h"
#include "kbxhost.h"
#include "scope_wnd.h"
#include "kbx/scope_core.h"

namespace {

void prepare(CScopeWnd &scope, std::vector<int16_t> &samples)
{
    scope.setGeometry(0, 0, scope.m_width + 3, scope.m_height + 3);
    scope.m_scale = scope.m_height / 8;
    for (size_t k = 0; k < samples.size(); ++k)  // a steep sine: long segments to paint
        samples[k] = static_cast<int16_t>(30000 * std::sin(static_cast<double>(k) * 0.2));
    scope.m_pSamples = samples.data();
}

void redraw(CScopeWnd &scope, QImage &image)
{
    QPainter p(&image);
    scope.DrawAll(p);
}

void BM_Redraw(benchmark::State &state)
{
    CScopeWnd scope;
    std::vector<int16_t> samples(512);
    prepare(scope, samples);
    QImage image(scope.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        redraw(scope, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Redraw)->Unit(benchmark::kMicrosecond);

// The board runs the scope program on a clock the benchmark drives; filling
// the next buffer is the board's work and is left out of the timing.
void BM_TimerTick(benchmark::State &state)
{
    const auto dir = std::filesystem::temp_directory_path() / ("tramik_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char *image : {"V7X.KBX", "KBXTRM.KBX"})
        std::filesystem::copy_file(std::filesystem::path(KBX_IMAGES_DIR) / image, dir / image,
                                   std::filesystem::copy_options::overwrite_existing);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    std::string error;
    auto board = kbx::sim::make_board("clock=manual", error);
    kbx_port_io io = board->io();
    kbx_set_port_io(&io);
    if (!Start_Scope()) {
        state.SkipWithError("the scope program did not start");
    } else {
        CScopeWnd scope;
        std::vector<int16_t> samples(512);
        prepare(scope, samples);
        QImage image(scope.size(), QImage::Format_RGB32);
        int misses = 0;
        for (auto _ : state) {
            state.PauseTiming();
            board->advance(12000);  // one buffer at 44.6 kHz takes 11.5 ms
            (void)board->peek(kMailboxStatus);
            state.ResumeTiming();
            if (Poll_Capture(samples.data(), 512) != 0) ++misses;
            redraw(scope, image);
        }
        state.counters["misses"] = misses;
    }
    kbx_set_port_io(nullptr);
    board.reset();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TimerTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
