// Soak under faults: seeded runs of monitor, loader and scope operations on
// simulated boards set to every fault the board knows, with random latencies.
// Every operation must end in a status its failure table names, within the
// bus ticks its documented budgets allow; afterwards a clean board must still
// boot and capture, so no fault left the library's state broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kbx/scope_core.h"
#include "kbx/sim_board.h"
#include "kbxhost.h"
#include "support/scratch_dir.h"

namespace kbx::test {
namespace {

// ---------------------------------------------------------------- bounds
// A bus tick is one port access and every wait of the library is a count of
// port accesses, so each bound is a documented budget counted in accesses.

constexpr uint64_t kDelayUnit = 500;  // io_delay(1) reads the port 500 times
constexpr uint64_t kAckWait = 500 * (1 + kDelayUnit);  // 500 acknowledge polls, a delay unit after each miss
constexpr uint64_t kRunSettle = 20 * kDelayUnit;  // RUN_CPU waits 20 units after its command
constexpr uint64_t kResetTest = 3 * 2 + 41 * kDelayUnit;  // three writes and reads; delays of 20, 20 and 1 units
constexpr uint64_t kBootByte = 3 + 50 * (1 + kDelayUnit);  // byte, strobe, release; 50 polls, a unit after each
constexpr uint64_t kWidthUnit = 10 + 3;  // a width answer's unit: 10 polls, strobe, read, release
constexpr uint64_t kAttention = 1 + kAttentionPolls + 1;  // strobe, the scope's polls, release after a miss
constexpr uint64_t kWordUnits = 32;  // after a word's first wait: 8 units of 3 accesses, and some
constexpr uint64_t kRunaway = 16;  // this many bounds past its start, an operation has hung

// Words a boot or load of an image with `lines` lines can carry: a data line
// is one word, a section header two (size and start), and the boot header
// and terminator six more.
constexpr uint64_t image_words(uint64_t lines) { return 2 * lines + 6; }

// The budgets of one operation, given MAX_WAIT as it starts.
struct Budget {
    uint64_t wait;

    uint64_t word() const { return wait + kWordUnits; }
    uint64_t memory(uint64_t words) const { return (4 + words) * word(); }
    uint64_t context() const { return 2 * word(); }
    uint64_t run() const { return word() + kRunSettle; }
    uint64_t halt() const { return 2 * word() + kAckWait; }
    // The command, a missed acknowledge, the INT2 strobe and a second wait,
    // then the halt and the IE write of the resynchronisation (or the reply).
    uint64_t step() const { return word() + 2 * kAckWait + 1 + halt() + memory(1) + word(); }
    // Slots read, patched and restored around the step; PC and step word saved, set and restored.
    uint64_t trial_step() const { return 3 * memory(7) + step() + 5 * memory(1); }
    uint64_t width_query() const { return 4 * word() + 8 * kWidthUnit + memory(1); }
    uint64_t width_setting() const { return 2 * (2 * memory(1) + width_query()); }
    uint64_t boot(uint64_t lines) const { return kResetTest + 2 * kBootByte + image_words(lines) * word(); }
    // One write a word, then the PC.
    uint64_t load(uint64_t lines) const { return (image_words(lines) + 1) * memory(1); }
    uint64_t bring_up(int32_t mode, uint64_t kernel_lines) const
    {
        if (mode == 0) return 0;  // symbols only: nothing on the wire
        const uint64_t attach =
            context() + memory(1) + halt() + memory(KBX_CTXT_WORDS) + trial_step() + run() + context();
        const uint64_t probe = width_query() + 4 * memory(1) + width_setting();
        return mode > 0 ? probe + boot(kernel_lines) + halt() + attach : attach;
    }
    uint64_t poll(int count) const
    {
        return kAttention + memory(1) + memory(static_cast<uint64_t>(count) / 2) + 2 * memory(1);
    }
    uint64_t settings() const { return kAttention + 8 * memory(1); }
    uint64_t start_scope(uint64_t kernel_lines, uint64_t scope_lines) const
    {
        return bring_up(10000, kernel_lines) + halt() + load(scope_lines) + run();
    }
};

// ---------------------------------------------------------------- statuses

enum Operation : size_t {
    kPut,
    kGet,
    kContext,
    kRun,
    kHalt,
    kStep,
    kTrialStep,
    kWidthQuery,
    kWidthSetting,
    kReset,
    kBringUp,
    kSymbolsOnly,
    kLoad,
    kBoot,
    kSymbols,
    kStartScope,
    kCaptureStatus,
    kPoll,
    kSettings,
    kOperations
};

struct Documented {
    const char *operation;
    std::vector<int> statuses;
};

// What each operation may end in, from its failure table. The images are
// intact and the folder is writable, so the file statuses (56, 57, 58) are
// not among them: one of those would be a finding as well.
const Documented kDocumented[kOperations] = {
    {"putmem", {10, 82, 83}},
    {"getmem", {10, 82, 83, 84}},
    {"GET_DEBUG_CTXT", {10, 83, 84}},
    {"RUN_CPU", {10, 83}},
    {"HALT_CPU", {10, 84}},  // a command that is not taken is 84 as well
    {"SSTEP_CPU", {10, 83, 85, 88, 89}},
    {"SSTEP_NOP", {10, 82, 83, 84, 85, 88, 89}},  // the step's, or a context access's (82: a garbled context address)
    {"get_buswidth", {10, 83, 84, 85}},
    {"set_buswidth", {10, 83, 84, 85}},
    {"KBX_reset", {179, 180}},
    {"Init_Communication", {10, 82, 83, 84, 85, 88, 89, 179}},  // the boot's, the attach's, the trial step's
    {"Init_Communication(0)", {28}},
    {"Load_File TASK_LOAD", {10, 82, 83}},
    {"Load_File TASK_BOOT", {10, 83, 174, 179}},  // 174: KBXTRM.KBX has words at 0x809800
    {"Load_File TASK_SYMBOLS", {10, 91, 92}},
    {"Start_Scope", {10, 82, 83, 84, 85, 88, 89, 179}},  // bring-up's and the scope load's; 10: nothing reported
    {"read_capture_status", {10, 83, 84, 179}},
    {"Poll_Capture", {10, 83, 84, 179}},  // 10: the status word came back and nothing was reported
    {"Send_Settings", {10, 83, 179}},  // 10: nothing reported
};

// ---------------------------------------------------------------- randomness

// mt19937's output is fixed by the standard, its distributions are not: the
// picks below are taken from the raw output so that a seed means one run.
uint32_t word(std::mt19937 &rng) { return static_cast<uint32_t>(rng()); }
uint32_t below(std::mt19937 &rng, uint32_t n) { return word(rng) % n; }

template <typename T, size_t N> const T &one_of(std::mt19937 &rng, const T (&choices)[N])
{
    return choices[below(rng, static_cast<uint32_t>(N))];
}

std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Every fault of the settings text. Board i carries fault i of this list
// (cycling), so each seed run meets all of them, and sometimes another.
const char *const kFaults[] = {
    "",  // a healthy board
    "hpack=stuck-high",
    "hpack=stuck-low",
    "hpack=noisy",
    "stop-after=",
    "step=no-ack",
    "step=int2",
    "step-reply=",
    "bytes=off",
    "width=8",
    "state=boot",
    "state=absent",
};

// ---------------------------------------------------------------- watchdog

// Stands between the library and the board and ends the process when an
// operation runs far past its bound: a hang would otherwise only show as the
// CTest timeout, without saying which operation it was.
struct Watchdog {
    sim::Board *board = nullptr;
    uint64_t deadline = UINT64_MAX;
    std::string what;

    void check() const
    {
        if (board->ticks() < deadline) return;
        std::fprintf(stderr, "HANG: %s ran past tick %llu\n", what.c_str(), static_cast<unsigned long long>(deadline));
        std::abort();
    }
    static uint8_t read(void *ctx, uint16_t address)
    {
        auto *w = static_cast<Watchdog *>(ctx);
        w->check();
        return w->board->read(address);
    }
    static void write(void *ctx, uint16_t address, uint8_t value)
    {
        auto *w = static_cast<Watchdog *>(ctx);
        w->check();
        w->board->write(address, value);
    }
};

// ---------------------------------------------------------------- the soak

constexpr uint32_t kSeeds[] = {0x50AC0001, 0x50AC0002, 0x50AC0003, 0x50AC0004, 0x50AC0005, 0x50AC0006};
constexpr int kBoardsPerSeed = 2 * static_cast<int>(std::size(kFaults));
constexpr int kOperationsPerBoard = 60;

class Soak : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        reset_scope_state();
        set_reporter(&Soak::record, this);
        scratch_ = std::make_unique<ScratchDir>();
        for (const char *name : {"V7X.KBX", "KBXTRM.KBX"})
            std::filesystem::copy_file(std::filesystem::path(KBX_IMAGES_DIR) / name, name);
        kernel_lines_ = count_lines("V7X.KBX");
        scope_lines_ = count_lines("KBXTRM.KBX");
        rng_.seed(GetParam());
    }
    void TearDown() override
    {
        reset_scope_state();  // the empty port again before the board goes
        RecordProperty("operations", static_cast<int>(operations_));
        RecordProperty("ticks", std::to_string(total_ticks_));
    }

    static void record(void *self, MSGS status, const char *) { static_cast<Soak *>(self)->reports_.push_back(status); }

    static uint64_t count_lines(const char *name)
    {
        std::ifstream in(name, std::ios::binary);
        return static_cast<uint64_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n')) + 1;
    }

    void use_board(const std::string &settings)
    {
        kbx_set_port_io(nullptr);  // the old board is about to go
        std::string error;
        board_ = sim::make_board(settings, error);
        ASSERT_TRUE(board_) << settings << ": " << error;
        settings_ = settings;
        watchdog_.board = board_.get();
        watchdog_.deadline = UINT64_MAX;
        io_ = kbx_port_io{&Watchdog::read, &Watchdog::write, &watchdog_};
        kbx_set_port_io(&io_);
    }

    std::string random_settings(int index)
    {
        static const char *const states[] = {"state=kernel", "state=kernel", "state=boot"};
        static const char *const widths[] = {"width=4", "width=8"};
        static const char *const clocks[] = {"clock=bus", "clock=manual"};
        std::string s = std::string(one_of(rng_, states)) + "," + one_of(rng_, widths) + "," + one_of(rng_, clocks) +
                        ",latency=" + std::to_string(random_latency());
        // later keys win: the faults come last
        s += fault(kFaults[static_cast<size_t>(index) % std::size(kFaults)]);
        if (below(rng_, 3) == 0) s += fault(one_of(rng_, kFaults));
        return s;
    }

    std::string fault(const std::string &key)
    {
        if (key.empty()) return "";
        if (key == "stop-after=") return ",stop-after=" + std::to_string(1 + below(rng_, 400));
        if (key == "step-reply=")
            return ",step-reply=" + std::to_string(below(rng_, 2) ? 1 + below(rng_, 9) : word(rng_));
        return "," + key;
    }

    // Latencies around the edges of the budgets, and mostly a quick board.
    uint32_t random_latency()
    {
        const uint32_t wait = static_cast<uint32_t>(MAX_WAIT);
        switch (below(rng_, 8)) {
        case 0: return 10 + below(rng_, 2);  // the width answer's last poll, and one past it
        case 1: return wait - 1 + below(rng_, 3);  // MAX_WAIT's last poll, and past it
        case 2: return 12 + below(rng_, wait - 12);  // words pass, the width answer does not
        case 3: return 495 + below(rng_, 12);  // the reset test's strobe answer, 500 reads
        default: return below(rng_, 10);
        }
    }

    struct Range {
        uint32_t address;
        uint32_t count;
        bool refused;
    };

    // Addresses where the kernel and the scope live, anywhere else, and
    // ones the guard refuses: at the start, at the end, with bit 24 set.
    Range random_range()
    {
        Range r{};
        switch (below(rng_, 8)) {
        case 0: r = {0x809F80 + below(rng_, 0x80), below(rng_, 9), false}; break;  // context, slots, width words
        case 1: r = {0x809900 + below(rng_, 0x200), below(rng_, 65), false}; break;  // mailbox and samples
        case 2: r = {below(rng_, 0x1000), below(rng_, 257), false}; break;
        case 3: r = {below(rng_, 0xE00000), below(rng_, 65), false}; break;
        case 4: r = {0xF00000 | below(rng_, 0x100000) | (below(rng_, 2) << 24), below(rng_, 257), false}; break;
        case 5: {
            const uint32_t short_of = 1 + below(rng_, 64);  // the range ends in the refused block
            r = {0xF00000 - short_of, short_of + below(rng_, 16), false};
            break;
        }
        case 6: r = {(below(rng_, 2) ? 0x1F00000u : 0x1000000u) | below(rng_, 0x1000), below(rng_, 9), false}; break;
        default: r = {0xFFFFFFFF - below(rng_, 16), below(rng_, 32), false}; break;
        }
        constexpr uint32_t guard = 0xF00000;
        r.refused = (r.address & guard) == guard || ((r.address + r.count) & guard) == guard;
        return r;
    }

    // Runs one operation under the watchdog and checks its status and ticks.
    template <typename Call> int check(Operation op, const std::string &call, uint64_t bound, Call &&run)
    {
        ++operations_;
        const std::string what = "seed " + hex(GetParam()) + ", board '" + settings_ + "', MAX_WAIT " +
                                 std::to_string(MAX_WAIT) + ", operation " + std::to_string(operations_) + " " + call;
        watchdog_.what = what;
        const uint64_t before = board_->ticks();
        watchdog_.deadline = before + kRunaway * bound + kRunaway * kAckWait;
        const int status = run();
        watchdog_.deadline = UINT64_MAX;
        last_ticks_ = board_->ticks() - before;
        total_ticks_ += last_ticks_;
        const auto &allowed = kDocumented[op].statuses;
        EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), status) != allowed.end())
            << what << ": status " << status << " is not documented for " << kDocumented[op].operation;
        EXPECT_LE(last_ticks_, bound) << what << ": status " << status << " after " << last_ticks_ << " ticks";
        return status;
    }

    Budget budget() const { return Budget{static_cast<uint64_t>(std::max(MAX_WAIT, 0))}; }

    void memory_operation(bool write)
    {
        const Range r = random_range();
        for (uint32_t i = 0; i < r.count && write; ++i) words_[i] = word(rng_);
        const std::string call =
            std::string(write ? "putmem(" : "getmem(") + hex(r.address) + ", " + std::to_string(r.count) + ")";
        const int s = check(write ? kPut : kGet, call, budget().memory(r.count), [&] {
            return write ? putmem(r.address, r.count, words_.data()) : getmem(r.address, r.count, words_.data());
        });
        EXPECT_EQ(s == HPI_ADDR_INVALID, r.refused) << call;
        if (r.refused) {
            EXPECT_EQ(last_ticks_, 0u) << call << ": a refused range sends nothing";
        }
    }

    // After a negotiation the link holds one of the two rows of the mode table.
    void expect_link_row(const std::string &call)
    {
        const bool nibbles = bus_width == 7 && bus_step == -4 && ctrl_shadow == 0;
        const bool bytes = bus_width == 3 && bus_step == -8 && ctrl_shadow == 0xA0;
        EXPECT_TRUE(nibbles || bytes) << call << ": link left at width " << bus_width << ", step " << bus_step
                                      << ", shadow " << int{ctrl_shadow};
    }

    void width_setting()
    {
        static const int forces[] = {-1, 0, 4, 8, 2};  // 2: refused
        BW_force = one_of(rng_, forces);
        const int32_t width = bus_width, step = bus_step;
        const std::string call = "set_buswidth() with BW_force " + std::to_string(BW_force);
        const int s = check(kWidthSetting, call, budget().width_setting(), [] { return set_buswidth(); });
        if (BW_force == -1 || BW_force == 2) {
            EXPECT_EQ(s, BW_force == -1 ? NO_ERR : COMM_ERR) << call;
            EXPECT_EQ(last_ticks_, 0u) << call << ": nothing is sent";
            EXPECT_TRUE(bus_width == width && bus_step == step) << call << ": the link is not touched";
        } else {
            expect_link_row(call);
        }
    }

    void bring_up()
    {
        static const int32_t modes[] = {10000, 10000, -1, 0};
        const int32_t mode = one_of(rng_, modes);
        check(mode == 0 ? kSymbolsOnly : kBringUp, "Init_Communication(" + std::to_string(mode) + ")",
              budget().bring_up(mode, kernel_lines_), [mode] { return Init_Communication(mode); });
    }

    void load()
    {
        const bool kernel = below(rng_, 2) == 0;
        static const TASK tasks[] = {TASK_LOAD, TASK_BOOT, TASK_SYMBOLS};
        const TASK task = one_of(rng_, tasks);
        const uint64_t lines = kernel ? kernel_lines_ : scope_lines_;
        const Operation op = task == TASK_LOAD ? kLoad : task == TASK_BOOT ? kBoot : kSymbols;
        const uint64_t bound = task == TASK_LOAD ? budget().load(lines) : task == TASK_BOOT ? budget().boot(lines) : 0;
        const char *name = kernel ? "V7X.KBX" : "KBXTRM.KBX";
        check(op, std::string("Load_File(") + name + ", " + std::to_string(task) + ")", bound,
              [&] { return Load_File(name, task); });
    }

    // The scope's report, or 10 when it reported nothing; a failed poll
    // returns -1 with exactly one report.
    void poll()
    {
        static const int counts[] = {512, 512, 511, 2, 0};
        const int count = one_of(rng_, counts);
        reports_.clear();
        const std::string call = "Poll_Capture(buffer, " + std::to_string(count) + ")";
        check(kPoll, call, budget().poll(count), [&] {
            const int result = Poll_Capture(samples_, count);
            // without a report any result is the status word as read (0xFFFFFFFF reads as -1)
            if (reports_.empty()) return static_cast<int>(NO_ERR);
            return result == -1 && reports_.size() == 1 ? static_cast<int>(reports_[0]) : -1;
        });
    }

    void start_scope()
    {
        reports_.clear();
        check(kStartScope, "Start_Scope()", budget().start_scope(kernel_lines_, scope_lines_), [&] {
            const bool started = Start_Scope();
            if (started && reports_.empty()) return static_cast<int>(NO_ERR);
            return !started && reports_.size() == 1 ? static_cast<int>(reports_[0]) : -1;
        });
    }

    void settings()
    {
        AIC_CFG.SetDefaults();
        if (below(rng_, 2)) {
            AIC_CFG.TA = static_cast<int32_t>(below(rng_, 40));
            AIC_CFG.TB = static_cast<int32_t>(below(rng_, 70));
            AIC_CFG.TimerPeriod = static_cast<int32_t>(below(rng_, 4));
        }
        reports_.clear();
        check(kSettings, "Send_Settings()", budget().settings(), [&] {
            Send_Settings();
            if (reports_.empty()) return static_cast<int>(NO_ERR);
            return reports_.size() == 1 ? static_cast<int>(reports_[0]) : -1;
        });
    }

    void random_operation()
    {
        const Budget b = budget();
        switch (below(rng_, 27)) {
        case 0:
        case 1:
        case 2:
        case 3: memory_operation(true); break;
        case 4:
        case 5:
        case 6:
        case 7: memory_operation(false); break;
        case 8: check(kContext, "GET_DEBUG_CTXT()", b.context(), [] { return GET_DEBUG_CTXT(); }); break;
        case 9: check(kRun, "RUN_CPU()", b.run(), [] { return RUN_CPU(); }); break;
        case 10: check(kHalt, "HALT_CPU()", b.halt(), [] { return HALT_CPU(); }); break;
        case 11: check(kStep, "SSTEP_CPU()", b.step(), [] { return SSTEP_CPU(); }); break;
        case 12:
            check(kTrialStep, "SSTEP_NOP()", b.trial_step(), [] { return SSTEP_NOP(); });
            EXPECT_EQ(Patch_Vect, 0) << "SSTEP_NOP puts the patch flag back";
            break;
        case 13:
            check(kWidthQuery, "get_buswidth()", b.width_query(), [] { return get_buswidth(); });
            expect_link_row("get_buswidth()");
            break;
        case 14: width_setting(); break;
        case 15: check(kReset, "KBX_reset()", kResetTest, [] { return KBX_reset(); }); break;
        case 16: bring_up(); break;
        case 17:
        case 18: load(); break;
        case 19: {
            uint32_t status_word = 0;
            check(kCaptureStatus, "read_capture_status()", kAttention + b.memory(1),
                  [&] { return read_capture_status(&status_word); });
            break;
        }
        case 20:
        case 21:
        case 22: poll(); break;
        case 23: settings(); break;
        case 24: start_scope(); break;
        default: board_->advance(below(rng_, 20000)); break;  // program time, for the manual clock
        }
    }

    void soak()
    {
        for (int i = 0; i < kBoardsPerSeed; ++i) {
            MAX_WAIT = static_cast<int32_t>(200 + below(rng_, 2801));
            use_board(random_settings(i));
            if (below(rng_, 2)) start_scope();  // so that polls and pushes meet a running scope program
            for (int k = 0; k < kOperationsPerBoard; ++k) random_operation();
        }
    }

    // A clean board on the library exactly as the soak left it, with the
    // settings a program runs with.
    void expect_clean_board_boots_and_captures()
    {
        SCOPED_TRACE("seed " + hex(GetParam()) + ": clean board after the soak");
        MAX_WAIT = 100000;
        BW_force = -1;
        use_board("state=boot,clock=manual");
        EXPECT_EQ(Init_Communication(10000), NO_ERR) << EXTMSG;
        reports_.clear();
        ASSERT_TRUE(Start_Scope());
        ASSERT_TRUE(reports_.empty());
        bool captured = false;
        for (int i = 0; i < 100 && !captured; ++i) {
            board_->advance(5000);  // the view's 5 ms between polls, of board time
            uint32_t status = 0;
            ASSERT_EQ(read_capture_status(&status), NO_ERR);
            if (status != 1) continue;
            ASSERT_EQ(Poll_Capture(samples_, 512), 0);
            captured = true;
        }
        ASSERT_TRUE(captured) << "no buffer in 500 ms of board time";
        // The scope program starts in loopback: the board's own sawtooth, one step a sample.
        for (int n = 1; n < 512; ++n) {
            const int d = samples_[n] - samples_[n - 1];
            ASSERT_TRUE(d == 1024 || d == 1024 - 65536)
                << "sample " << n << ": " << samples_[n - 1] << " then " << samples_[n];
        }
    }

    std::mt19937 rng_;
    std::unique_ptr<ScratchDir> scratch_;
    uint64_t kernel_lines_ = 0;
    uint64_t scope_lines_ = 0;
    std::unique_ptr<sim::Board> board_;
    std::string settings_;
    Watchdog watchdog_;
    kbx_port_io io_{};
    std::vector<MSGS> reports_;
    std::vector<uint32_t> words_ = std::vector<uint32_t>(512);
    int16_t samples_[512] = {};
    uint64_t operations_ = 0;
    uint64_t last_ticks_ = 0;
    uint64_t total_ticks_ = 0;
};

TEST_P(Soak, EveryOperationEndsInItsDocumentedStatusWithinItsBound)
{
    soak();
    expect_clean_board_boots_and_captures();
}

INSTANTIATE_TEST_SUITE_P(Seeds, Soak, ::testing::ValuesIn(kSeeds), [](const auto &row) { return hex(row.param); });

}  // namespace
}  // namespace kbx::test
