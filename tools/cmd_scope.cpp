// attach, regs, run, halt, step, capture: the kernel and the scope program
// from the command line; capture is the headless way to record the scope.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kbx/number.h"
#include "kbx/output_file.h"
#include "kbx/scope_core.h"
#include "kbx_commands.h"

namespace kbx::tool {

namespace {

constexpr int kSamples = 512;
constexpr auto kCaptureIdleLimit = std::chrono::seconds(5);
constexpr auto kPollPause = std::chrono::milliseconds(5);

// The tool's side of the reporting seam: the text on stderr, and a count so
// that a command knows a report happened.
struct ToolReporter {
    Context *ctx;
    int reports = 0;
};

void report_to_tool(void *p, MSGS, const char *text)
{
    auto *r = static_cast<ToolReporter *>(p);
    ++r->reports;
    r->ctx->fail(text);
}

// The registers are context words 0 to 36, R0 to PC.
constexpr int kRegisters = KBX_CTXT_PC + 1;

const char *width_name()
{
    if (bus_width == 3 && bus_step == -8) return "8-bit";
    if (bus_width == 7 && bus_step == -4) return "4-bit";
    return "not negotiated";
}

void print_attach()
{
    std::printf("SIZELOC  0x%06" PRIX32 "\n", SIZELOC);
    std::printf("VECTLOC  0x%06" PRIX32 "\n", VECTLOC);
    std::printf("DASMBGN  0x%06" PRIX32 "\n", DASMBGN);
    std::printf("STEPLOC  0x%06" PRIX32 "\n", STEPLOC);
    std::printf("SP_DFLT  0x%06" PRIX32 "\n", SP_DFLT);
    std::printf("context  0x%06" PRIX32 "\n", DEBUG_CTXT);
    std::printf("width    %s\n", width_name());
}

// The register names are the ones bring-up entered into the symbol table,
// context words 0 to 36 in order from R0 on.
void do_regs(Context &ctx)
{
    if (!ctx.bring_up("bring-up")) return;
    const int first = ref_offs("R0");
    if (first < 0 || first + kRegisters > sym_count) {
        ctx.fail("the register names are missing from the symbol table");
        return;
    }
    uint32_t words[kRegisters];
    const MSGS s = getmem(DEBUG_CTXT, kRegisters, words);
    if (s != NO_ERR) {
        char where[48];
        std::snprintf(where, sizeof where, "reading the register context at 0x%06" PRIX32, DEBUG_CTXT);
        ctx.fail(where, s);
        return;
    }
    for (int i = 0; i < kRegisters; ++i) std::printf("%-4s 0x%08" PRIX32 "\n", SYM[first + i].name, words[i]);
}

void do_step(Context &ctx)
{
    if (!ctx.bring_up("bring-up")) return;
    // bring-up leaves the processor running; a step starts from a halt
    (void)HALT_CPU();  // status ignored: the step reports a kernel that does not answer
    MSGS s = SSTEP_CPU();
    if (s != NO_ERR) {
        ctx.fail("step", s);
        return;
    }
    uint32_t pc = 0;
    if ((s = getmem(DEBUG_CTXT + KBX_CTXT_PC, 1, &pc)) != NO_ERR) {
        ctx.fail("reading the PC", s);
        return;
    }
    std::printf("PC 0x%06" PRIX32 "\n", pc);
}

// ---- capture ----

// A file-name pattern with exactly one %d and no other '%'. The number is
// put in by hand: user text never becomes a format.
bool valid_pattern(const std::string &pattern)
{
    const size_t at = pattern.find("%d");
    if (at == std::string::npos) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '%' && i != at) return false;
    return true;
}

std::string numbered(const std::string &pattern, int n)
{
    std::string name = pattern;
    name.replace(name.find("%d"), 2, std::to_string(n));
    return name;
}

// The saved-document format: one decimal sample per line, the file whole or
// not at all.
bool save_buffer(const std::string &name, const int16_t *samples, std::string &error)
{
    kbx::OutputFile f;
    if (!f.open(name, error)) return false;
    for (int i = 0; i < kSamples; ++i) std::fprintf(f.get(), "%d\n", samples[i]);  // a lost line shows at the commit
    return f.commit(error);
}

struct CaptureOptions {
    std::string count = "1";
    std::string out = "cap%d.txt";
    std::string aic;
};

void do_capture(Context &ctx, const CaptureOptions &opt)
{
    uint64_t count = 0;
    std::string error;
    if (!parse_number(opt.count, "--count", 1, 1000000, count, error)) {
        ctx.fail(error);
        return;
    }
    if (!valid_pattern(opt.out)) {
        ctx.fail("--out: the pattern needs exactly one %d and no other '%': " + opt.out);
        return;
    }
    AIC_SETTINGS wanted = AIC_CFG;
    wanted.SetDefaults();
    if (!opt.aic.empty() && !parse_aic_settings(opt.aic, wanted, error)) {
        ctx.fail(error);
        return;
    }
    if (!ctx.open_board()) return;

    ToolReporter reporter{&ctx};
    set_reporter(report_to_tool, &reporter);
    struct Unbind {
        ~Unbind() { set_reporter(nullptr, nullptr); }
    } unbind;

    if (!Start_Scope()) return;  // reported
    if (!opt.aic.empty()) {
        AIC_CFG = wanted;
        Send_Settings();
        if (reporter.reports) return;
    }

    int16_t samples[kSamples] = {};
    // A buffer that was already complete before the push holds the old
    // settings: hand it back unsaved.
    if (!opt.aic.empty() && Poll_Capture(samples, kSamples) == -1) return;
    int saved = 0;
    auto last_buffer = std::chrono::steady_clock::now();
    while (static_cast<uint64_t>(saved) < count) {
        // Poll_Capture's 0 also stands for a status word of 0 (no buffer
        // yet, or no scope program at all): poll only once a buffer waits.
        uint32_t status = 0;
        if (const MSGS s = read_capture_status(&status); s != NO_ERR) {
            ctx.fail("capture", s);
            return;
        }
        if (status == 1) {
            const int r = Poll_Capture(samples, kSamples);
            if (r == -1) return;  // reported
            if (r == 0) {
                if (!save_buffer(numbered(opt.out, saved + 1), samples, error)) {
                    ctx.fail(error);
                    return;
                }
                ++saved;
                last_buffer = std::chrono::steady_clock::now();
                continue;
            }
        }
        if (std::chrono::steady_clock::now() - last_buffer > kCaptureIdleLimit) {
            ctx.fail("no buffer from the scope program for 5 s (mailbox status " + std::to_string(status) +
                     "); " + std::to_string(saved) + " of " + std::to_string(count) + " saved");
            return;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

}  // namespace

void add_scope_commands(CLI::App &app, Context &ctx)
{
    app.add_subcommand("attach", "bring the kernel up (boot it when none answers), print its symbols")
        ->callback([&ctx] {
            if (ctx.bring_up("bring-up")) print_attach();
        });
    app.add_subcommand("regs", "print the kernel's register context by name")->callback([&ctx] { do_regs(ctx); });
    app.add_subcommand("run", "let the processor run")->callback([&ctx] {
        if (!ctx.bring_up("bring-up")) return;
        if (const MSGS s = RUN_CPU(); s != NO_ERR) ctx.fail("run", s);
    });
    app.add_subcommand("halt", "stop the processor")->callback([&ctx] {
        if (!ctx.bring_up("bring-up")) return;
        if (const MSGS s = HALT_CPU(); s != NO_ERR) ctx.fail("halt", s);
    });
    app.add_subcommand("step", "single-step one instruction, print the PC")->callback([&ctx] { do_step(ctx); });

    auto opt = std::make_shared<CaptureOptions>();
    CLI::App *capture = app.add_subcommand(
        "capture", "start the scope program and save buffers, one decimal sample per line");
    capture->add_option("--count", opt->count, "buffers to save, 1 to 1000000")->capture_default_str();
    capture->add_option("--out", opt->out, "file-name pattern with one %d, numbered from 1")->capture_default_str();
    capture->add_option("--aic", opt->aic,
                        "settings to push first: TA=..,TB=..,RA=..,RB=..,loopback=0|1,gain=1|2|4,"
                        "filter=0|1,aux=0|1,sync=0|1,period=N");
    capture->callback([&ctx, opt] { do_capture(ctx, *opt); });
}

}  // namespace kbx::tool
