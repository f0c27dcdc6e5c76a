// The FIR demo: its image against the board layout, and the program as a
// host meets it, loaded through the kernel and run on the manual clock. The
// expected filter is worked out here from the image's words, with a decoder
// of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "board/board_fixture.h"
#include "fir_demo.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kbx::sim;
using kbx::test::BoardFixture;
using Words = std::map<uint32_t, uint32_t>;

const std::string kImages = KBX_IMAGES_DIR;
constexpr uint32_t kTaps = kFirTaps;
constexpr uint32_t kN = kFirSamples;
constexpr uint64_t kPeriodNs = 22400;  // 1 / 44642.857 Hz

// The data lines "0x<address>   0x<word>" of an image, read without the loader.
Words image_words(const std::string &path)
{
    Words words;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        unsigned address = 0, word = 0;
        if (line.size() > 11 && line[11] == '0' && std::sscanf(line.c_str(), "0x%x 0x%x", &address, &word) == 2)
            words[address] = word;
    }
    return words;
}

// The mantissa as a 25-bit two's-complement number, 01.f or 10.f, scaled.
double dsp_value(uint32_t word)
{
    const int exponent = static_cast<int8_t>(word >> 24);
    if (exponent == -128) return 0;
    const int32_t lead = word & 0x800000 ? -(1 << 24) : 1 << 23;
    return std::ldexp(lead + static_cast<int32_t>(word & 0x7FFFFF), exponent - 23);
}

std::vector<double> image_taps()
{
    const Words words = image_words(kImages + "/FIRDEMO.KBX");
    std::vector<double> taps;
    for (uint32_t k = 0; k < kTaps; ++k) taps.push_back(dsp_value(words.at(kFirCoeffs + k)));
    return taps;
}

// The block's output from its input and the block before's (zeros before the first).
std::vector<int32_t> filtered(const std::vector<int32_t> &before, const std::vector<int32_t> &block,
                              const std::vector<double> &taps, double gain)
{
    std::vector<int32_t> x(before.end() - (kTaps - 1), before.end());
    x.insert(x.end(), block.begin(), block.end());
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < kN; ++i) {
        double sum = 0;
        for (uint32_t k = 0; k < kTaps; ++k) sum += taps[k] * x[kTaps - 1 + i - k];
        const double y = std::round(gain * sum);
        out.push_back(y >= 2147483648.0   ? std::numeric_limits<int32_t>::max()
                      : y < -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                          : static_cast<int32_t>(y));
    }
    return out;
}

// Board time, from the run command, at which block b is complete: its last sample.
uint64_t block_end_us(uint64_t b) { return ((kN * b + kN - 1) * kPeriodNs + 999) / 1000; }

// ---------------------------------------------------------------- the float format

TEST(BoardDspFloat, DecodesEveryKindOfWord)
{
    const struct {
        uint32_t word;
        double value;
    } cases[] = {
        {0x00000000, 1.0},
        {0x00400000, 1.5},
        {0xFF000000, 0.5},
        {0xFF800000, -1.0},
        {0x00800000, -2.0},
        {0x80000000, 0.0},
        {0x80FFFFFF, 0.0},  // the fraction and sign of a zero count for nothing
        {0x01C00000, -3.0},  // (-2 + 0.5) x 2
        {0x007FFFFF, 2.0 - std::ldexp(1, -23)},
        {0xFFFFFFFF, -0.5 - std::ldexp(1, -24)},  // the negative mantissa nearest -1
        {0x7F000000, std::ldexp(1, 127)},
        {0x81000000, std::ldexp(1, -127)},  // the smallest exponent that is not zero
        {0x81800000, -std::ldexp(1, -126)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decode_dsp_float(c.word), c.value) << std::hex << c.word;
        EXPECT_EQ(dsp_value(c.word), c.value) << "the test's own decoder, " << std::hex << c.word;
    }
}

// ---------------------------------------------------------------- the image

TEST(FirDemoImage, SymbolsAndWordsMatchTheBoardLayout)
{
    const kbx::test::ScratchDir dir;
    fs::copy_file(kImages + "/FIRDEMO.KBX", "FIRDEMO.KBX");
    kbx_reset_state();
    ASSERT_EQ(Load_File("FIRDEMO.KBX", TASK_SYMBOLS), NO_ERR) << kbx_failure_detail();
    const struct {
        const char *name;
        uint32_t value;
        int type;  // 1 integer, 2 float
        int sclass;  // 2 label, 1 constant
    } symbols[] = {
        {"FIRDEMO", kFirEntry, 1, 2}, {"COEFFS", kFirCoeffs, 2, 2}, {"GAIN", kFirGain, 2, 2},
        {"FRAME", kFirFrame, 1, 2},   {"STATE", kFirState, 1, 2},   {"INBUF", kFirInBuf, 1, 2},
        {"OUTBUF", kFirOutBuf, 1, 2}, {"NTAPS", kFirTaps, 1, 1},    {"NSAMPLE", kFirSamples, 1, 1},
    };
    for (const auto &s : symbols) {
        const int i = ref_offs(s.name);
        ASSERT_GE(i, 0) << s.name;
        EXPECT_EQ(static_cast<uint32_t>(SYM[i].value), s.value) << s.name;
        EXPECT_EQ(SYM[i].type, s.type) << s.name;
        EXPECT_EQ(SYM[i].sclass, s.sclass) << s.name;
    }
    kbx_reset_state();

    EXPECT_EQ(kFirCoeffs + kTaps, kFirGain);
    EXPECT_EQ(kFirInBuf + kN, kFirOutBuf);
    const Words words = image_words(kImages + "/FIRDEMO.KBX");
    EXPECT_EQ(words.at(kFirEntry), kFirSignature);
    EXPECT_EQ(words.at(kFirGain), 0x00000000u) << "1.0";
    EXPECT_EQ(words.at(kFirFrame), 0u);
    EXPECT_EQ(words.at(kFirState), 0u);
    // code, taps, gain, frame and status, nothing of the buffers the program fills
    EXPECT_EQ(words.begin()->first, kFirEntry);
    EXPECT_EQ(words.rbegin()->first, kFirState);
    EXPECT_EQ(words.size(), kFirState + 1 - kFirEntry);
}

// A low-pass of 3 kHz at 44642.857 Hz, with a DC gain of 1 and linear phase.
TEST(FirDemoImage, TapsAreALowPassOfUnitGain)
{
    const std::vector<double> taps = image_taps();
    auto gain_db = [&](double hz) {
        std::complex<double> h = 0;
        for (uint32_t k = 0; k < kTaps; ++k)
            h += taps[k] * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(k * kPeriodNs) * 1e-9);
        return 20 * std::log10(std::abs(h));
    };
    for (uint32_t k = 0; k < kTaps; ++k) EXPECT_EQ(taps[k], taps[kTaps - 1 - k]) << k;
    EXPECT_NEAR(gain_db(0), 0, 1e-6);
    EXPECT_NEAR(gain_db(1000), 0, 0.1);
    EXPECT_NEAR(gain_db(3000), -6, 1) << "the cutoff";
    EXPECT_LT(gain_db(6000), -40);
    EXPECT_LT(gain_db(15000), -40);
}

// ---------------------------------------------------------------- on the board

// The kernel booted from its image, FIRDEMO.KBX loaded through it and run.
class FirDemoOnBoard : public BoardFixture {
protected:
    void start(const std::string &signal)
    {
        for (const char *name : {"V7X.KBX", "FIRDEMO.KBX"}) fs::copy_file(kImages + "/" + name, name);
        Board &b = make_board("clock=manual,signal=" + signal);
        ASSERT_EQ(Init_Communication(10000), NO_ERR) << EXTMSG;
        ASSERT_EQ(HALT_CPU(), NO_ERR);
        ASSERT_EQ(Load_File("FIRDEMO.KBX", TASK_LOAD), NO_ERR) << kbx_failure_detail();
        ASSERT_EQ(RUN_CPU(), NO_ERR);
        ASSERT_EQ(b.state(), BoardState::AppRunning);
        ASSERT_NE(demo(), nullptr) << "the board runs the FIR demo";
        origin_us_ = b.now_us();
    }

    FirDemo *demo() { return dynamic_cast<FirDemo *>(board().program()); }
    void at_us(uint64_t us) { board().advance(origin_us_ + us - board().now_us()); }

    std::vector<int32_t> read(uint32_t address, uint32_t count = kN)
    {
        std::vector<uint32_t> words(count);
        EXPECT_EQ(getmem(address, count, words.data()), NO_ERR);
        return {words.begin(), words.end()};
    }
    uint32_t word(uint32_t address) { return static_cast<uint32_t>(read(address, 1)[0]); }
    void write(uint32_t address, uint32_t value) { ASSERT_EQ(putmem(address, 1, &value), NO_ERR); }
    void write_taps(const std::vector<uint32_t> &taps)
    {
        ASSERT_EQ(putmem(kFirCoeffs, static_cast<uint32_t>(taps.size()), taps.data()), NO_ERR);
    }

    kbx::test::ScratchDir dir_;
    uint64_t origin_us_ = 0;
};

TEST_F(FirDemoOnBoard, FrameCountsTheBlocksAsBoardTimeAdvances)
{
    start("sine:1kHz:0.5");
    EXPECT_EQ(word(kFirFrame), 0u);
    EXPECT_EQ(word(kFirState), kFirStateRunning);

    at_us(block_end_us(0) - 1);
    EXPECT_EQ(word(kFirFrame), 0u) << "one sample short of the first block";
    at_us(block_end_us(0));
    EXPECT_EQ(word(kFirFrame), 1u);
    at_us(block_end_us(1) - 1);
    EXPECT_EQ(word(kFirFrame), 1u);
    at_us(block_end_us(1));
    EXPECT_EQ(word(kFirFrame), 2u);

    // ten seconds unobserved: every block is counted, only the last computed
    const uint64_t computed = demo()->blocks_computed();
    at_us(10'000'000);
    const uint64_t blocks = (10'000'000'000 - (kN - 1) * kPeriodNs) / (kN * kPeriodNs) + 1;
    EXPECT_EQ(blocks, 871u);  // 10 s / 11.4688 ms, less the first block's last sample
    EXPECT_EQ(word(kFirFrame), blocks);
    EXPECT_EQ(demo()->blocks_computed(), computed + 1);

    // the host may set the counter; it wraps at 32 bits
    write(kFirFrame, 0xFFFFFFFF);
    at_us(block_end_us(blocks));
    EXPECT_EQ(word(kFirFrame), 0u);

    ASSERT_EQ(HALT_CPU(), NO_ERR);
    EXPECT_EQ(word(kFirState), 0u) << "the halt clears the running bit";
    board().advance(1'000'000);
    EXPECT_EQ(word(kFirFrame), 0u) << "a halted program counts nothing";
}

TEST_F(FirDemoOnBoard, InbufHoldsTheAnalogInputSignExtended)
{
    start("sine:1kHz:0.5");
    const uint64_t b = 3;
    at_us(block_end_us(b));
    const std::vector<int32_t> in = read(kFirInBuf);
    int32_t low = 0, high = 0;
    for (uint32_t i = 0; i < kN; ++i) {
        const double t = static_cast<double>((kN * b + i) * kPeriodNs) * 1e-9;
        ASSERT_NEAR(in[i], 16384 * std::sin(2 * std::numbers::pi * 1000 * t), 1) << i;
        low = std::min(low, in[i]);
        high = std::max(high, in[i]);
    }
    // the peaks fall between samples, 8 degrees of the sine apart
    EXPECT_NEAR(high, 16384, 100);
    EXPECT_NEAR(low, -16384, 100) << "negative codes fill the upper half of the word";
}

TEST_F(FirDemoOnBoard, OutbufIsTheFilterOfInbufAcrossBlocks)
{
    start("sine:2kHz:0.6:0.05");  // the noise shows that the history is the input itself
    const std::vector<double> taps = image_taps();
    std::vector<int32_t> before(kN, 0);
    for (uint64_t b = 0; b < 3; ++b) {
        at_us(block_end_us(b));
        const std::vector<int32_t> in = read(kFirInBuf);
        EXPECT_EQ(read(kFirOutBuf), filtered(before, in, taps, 1.0)) << "block " << b;
        before = in;
    }
    EXPECT_EQ(word(kFirState), kFirStateRunning) << "nothing saturated";
}

TEST_F(FirDemoOnBoard, GainAndTapsWrittenByTheHostCountFromTheNextBlock)
{
    start("square:700Hz:0.8:0.01");
    std::vector<double> taps = image_taps();
    at_us(block_end_us(0));
    std::vector<int32_t> before = read(kFirInBuf);
    const std::vector<int32_t> first = read(kFirOutBuf);

    write(kFirGain, 0xFF000000);  // 0.5
    EXPECT_EQ(read(kFirOutBuf), first) << "the block already out stays as it was";
    at_us(block_end_us(1));
    std::vector<int32_t> in = read(kFirInBuf);
    EXPECT_EQ(read(kFirOutBuf), filtered(before, in, taps, 0.5));
    before = in;

    // a pure delay of three samples at half gain: odd inputs round their halves away from zero
    std::vector<uint32_t> delay(kTaps, 0x80000000);
    delay[3] = 0x00000000;
    write_taps(delay);
    taps.assign(kTaps, 0.0);
    taps[3] = 1.0;
    at_us(block_end_us(2));
    in = read(kFirInBuf);
    const std::vector<int32_t> out = read(kFirOutBuf);
    EXPECT_EQ(out, filtered(before, in, taps, 0.5));
    for (uint32_t i = 0; i < kN; ++i) {
        const int32_t x = i < 3 ? before[kN - 3 + i] : in[i - 3];
        ASSERT_EQ(out[i], x / 2 + x % 2) << i << ": x = " << x;
    }
}

TEST_F(FirDemoOnBoard, SaturatesToInt32AndSaysSoInState)
{
    start("sine:1kHz:0.5");
    write(kFirGain, 0x28000000);  // 2^40
    at_us(block_end_us(0));
    const std::vector<int32_t> out = read(kFirOutBuf);
    EXPECT_EQ(out, filtered(std::vector<int32_t>(kN, 0), read(kFirInBuf), image_taps(), std::ldexp(1, 40)));
    const auto clipped = std::count_if(out.begin(), out.end(), [](int32_t y) {
        return y == std::numeric_limits<int32_t>::max() || y == std::numeric_limits<int32_t>::min();
    });
    EXPECT_GT(clipped, 400) << "all but the first taps' worth and the zero crossings";
    EXPECT_EQ(word(kFirState), kFirStateRunning | kFirStateSaturated);

    write(kFirGain, 0x00000000);
    at_us(block_end_us(1));
    EXPECT_EQ(word(kFirState), kFirStateRunning) << "the bit is the last block's";
}

TEST_F(FirDemoOnBoard, ConvertedImagesLoadAndRunAlike)
{
    start("sine:1kHz:0.5");
    const Words words = image_words("FIRDEMO.KBX");
    ASSERT_EQ(Load_File("FIRDEMO.KBX", TASK_TO_HEX), NO_ERR) << kbx_failure_detail();
    ASSERT_EQ(Load_File("FIRDEMO.KBX", TASK_SYMBOLS), NO_ERR);
    ASSERT_EQ(Load_File("FIRDEMO.KBX", TASK_TO_COFF), NO_ERR) << kbx_failure_detail();
    const struct {
        const char *file;
        TASK task;
    } loads[] = {{"FIRDEMO.hex", TASK_HEX_LOAD}, {"FIRDEMO.out", TASK_LOAD}};
    for (const auto &[file, task] : loads) {
        ASSERT_EQ(HALT_CPU(), NO_ERR);
        for (const auto &[address, w] : words) board().poke(address, ~w);
        ASSERT_EQ(Load_File(file, task), NO_ERR) << file << ": " << kbx_failure_detail();
        for (const auto &[address, w] : words)
            ASSERT_EQ(board().peek(address), w) << file << std::hex << " " << address;
        ASSERT_EQ(RUN_CPU(), NO_ERR) << file;
        EXPECT_NE(demo(), nullptr) << file;
    }
}

// ---------------------------------------------------------------- catching up

// The input is a function of the sample's index, noise included: a block
// computed after a long pause is the one an unbroken run would have made.
TEST(FirDemo, CatchingUpGivesWhatAnUnbrokenRunGives)
{
    const Words words = image_words(kImages + "/FIRDEMO.KBX");
    for (const SignalSpec &input :
         {SignalSpec{Waveform::Sine, 1000, 0.5, 0.005, {}}, SignalSpec{Waveform::Noise, 0, 0.5, 0, {}}}) {
        Memory steady, paused;
        FirDemo a{input}, b{input};
        for (Memory *m : {&steady, &paused})
            for (const auto &[address, w] : words) m->write(address, w);
        a.start(steady, 0);
        b.start(paused, 0);
        constexpr uint64_t kBlocks = 40;
        for (uint64_t k = 0; k < kBlocks; ++k) a.advance(steady, block_end_us(k));
        b.advance(paused, block_end_us(kBlocks - 1));
        EXPECT_EQ(a.blocks_computed(), kBlocks);
        EXPECT_EQ(b.blocks_computed(), 1u);
        for (uint32_t i = 0; i < kN; ++i) {
            ASSERT_EQ(paused.read(kFirInBuf + i), steady.read(kFirInBuf + i)) << i;
            ASSERT_EQ(paused.read(kFirOutBuf + i), steady.read(kFirOutBuf + i)) << i;
        }
        EXPECT_EQ(paused.read(kFirFrame), kBlocks);
        EXPECT_EQ(steady.read(kFirFrame), kBlocks);
    }
}

}  // namespace
