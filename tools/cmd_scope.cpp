// attach, regs, run, halt, step, capture: the kernel and the scope program
// from the command line; capture is the headless way to record the scope.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "scope/core/scope_core.h"
#include "tools/kbx_commands.h"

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

// Every kernel command goes through bring-up first: it boots a kernel when
// none answers and attaches when one does.
bool bring_up(Context &ctx)
{
    if (!ctx.open_board()) return false;
    const MSGS s = Init_Communication(10000);
    if (s == NO_ERR) return true;
    ctx.fail("bring-up", s);
    return false;
}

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
    if (!bring_up(ctx)) return;
    const int first = ref_offs("R0");
    if (first < 0 || first + 37 > sym_count) {
        ctx.fail("the register names are missing from the symbol table");
        return;
    }
    uint32_t words[37];
    const MSGS s = getmem(DEBUG_CTXT, 37, words);
    if (s != NO_ERR) {
        char where[48];
        std::snprintf(where, sizeof where, "reading the register context at 0x%06" PRIX32, DEBUG_CTXT);
        ctx.fail(where, s);
        return;
    }
    for (int i = 0; i < 37; ++i) std::printf("%-4s 0x%08" PRIX32 "\n", SYM[first + i].name, words[i]);
}

void do_step(Context &ctx)
{
    if (!bring_up(ctx)) return;
    // bring-up leaves the processor running; a step starts from a halt
    (void)HALT_CPU();  // status ignored: the step reports a kernel that does not answer
    MSGS s = SSTEP_CPU();
    if (s != NO_ERR) {
        ctx.fail("step", s);
        return;
    }
    uint32_t pc = 0;
    if ((s = getmem(DEBUG_CTXT + 36, 1, &pc)) != NO_ERR) {
        ctx.fail("reading the PC", s);
        return;
    }
    std::printf("PC 0x%06" PRIX32 "\n", pc);
}

// ---- capture ----

// Accepts a decimal or 0x number in [low, high], all of the text.
bool parse_number(const std::string &text, int64_t low, int64_t high, int32_t &out)
{
    if (text.empty()) return false;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || v < low || v > high) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Applies "TA=..,TB=..,RA=..,RB=..,loopback=0|1,gain=1|2|4,filter=0|1,
// aux=0|1,sync=0|1,period=N" to the settings; the counters within the
// limits of their encodings.
bool apply_aic(const std::string &spec, AIC_SETTINGS &cfg, std::string &error)
{
    size_t pos = 0;
    while (pos <= spec.size()) {
        const size_t comma = std::min(spec.find(',', pos), spec.size());
        const std::string item = spec.substr(pos, comma - pos);
        pos = comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "--aic: '" + item + "' is not key=value";
            return false;
        }
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        struct Field {
            const char *key;
            int64_t low, high;
        };
        static const Field fields[] = {
            {"TA", 3, 31},   {"TB", 2, 63},     {"RA", 3, 31},  {"RB", 2, 63},    {"loopback", 0, 1},
            {"gain", 1, 4},  {"filter", 0, 1},  {"aux", 0, 1},  {"sync", 0, 1},   {"period", 0, INT32_MAX},
        };
        const Field *f = nullptr;
        for (const Field &candidate : fields)
            if (key == candidate.key) f = &candidate;
        if (!f) {
            error = "--aic: unknown key '" + key + "'";
            return false;
        }
        int32_t v = 0;
        if (!parse_number(value, f->low, f->high, v) || (key == "gain" && v == 3)) {
            error = "--aic: bad value '" + value + "' for " + key + " (" +
                    (key == "gain" ? std::string("1, 2 or 4")
                                   : std::to_string(f->low) + ".." + std::to_string(f->high)) +
                    ")";
            return false;
        }
        auto set_bit = [&](int bit) { cfg.Control = v ? (cfg.Control | (1 << bit)) : (cfg.Control & ~(1 << bit)); };
        if (key == "TA") cfg.TA = v;
        else if (key == "TB") cfg.TB = v;
        else if (key == "RA") cfg.RA = v;
        else if (key == "RB") cfg.RB = v;
        else if (key == "period") cfg.TimerPeriod = v;
        else if (key == "loopback") cfg.SetLoopback(v);
        else if (key == "filter") set_bit(2);
        else if (key == "aux") set_bit(4);
        else if (key == "sync") set_bit(5);
        else {
            cfg.Control &= ~0xC0;  // as the setup dialog does before SetGain
            cfg.SetGain(v);
        }
    }
    return true;
}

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

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The saved-document format: one decimal sample per line.
bool save_buffer(const std::string &name, const int16_t *samples, std::string &error)
{
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(name.c_str(), "w"));
    if (!f) {
        error = "cannot create " + name;
        return false;
    }
    for (int i = 0; i < kSamples; ++i)
        if (std::fprintf(f.get(), "%d\n", samples[i]) < 0) {
            error = "cannot write " + name;
            return false;
        }
    if (std::fclose(f.release()) != 0) {
        error = "cannot write " + name;
        return false;
    }
    return true;
}

struct CaptureOptions {
    int count = 1;
    std::string out = "cap%d.txt";
    std::string aic;
};

void do_capture(Context &ctx, const CaptureOptions &opt)
{
    if (!valid_pattern(opt.out)) {
        ctx.fail("--out: the pattern needs exactly one %d and no other '%': " + opt.out);
        return;
    }
    AIC_SETTINGS wanted = AIC_CFG;
    wanted.SetDefaults();
    std::string error;
    if (!opt.aic.empty() && !apply_aic(opt.aic, wanted, error)) {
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
    while (saved < opt.count) {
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
                     "); " + std::to_string(saved) + " of " + std::to_string(opt.count) + " saved");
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
            if (bring_up(ctx)) print_attach();
        });
    app.add_subcommand("regs", "print the kernel's register context by name")->callback([&ctx] { do_regs(ctx); });
    app.add_subcommand("run", "let the processor run")->callback([&ctx] {
        if (!bring_up(ctx)) return;
        if (const MSGS s = RUN_CPU(); s != NO_ERR) ctx.fail("run", s);
    });
    app.add_subcommand("halt", "stop the processor")->callback([&ctx] {
        if (!bring_up(ctx)) return;
        if (const MSGS s = HALT_CPU(); s != NO_ERR) ctx.fail("halt", s);
    });
    app.add_subcommand("step", "single-step one instruction, print the PC")->callback([&ctx] { do_step(ctx); });

    auto opt = std::make_shared<CaptureOptions>();
    CLI::App *capture = app.add_subcommand(
        "capture", "start the scope program and save buffers, one decimal sample per line");
    capture->add_option("--count", opt->count, "buffers to save")->check(CLI::Range(1, 1000000))->capture_default_str();
    capture->add_option("--out", opt->out, "file-name pattern with one %d, numbered from 1")->capture_default_str();
    capture->add_option("--aic", opt->aic,
                        "settings to push first: TA=..,TB=..,RA=..,RB=..,loopback=0|1,gain=1|2|4,"
                        "filter=0|1,aux=0|1,sync=0|1,period=N");
    capture->callback([&ctx, opt] { do_capture(ctx, *opt); });
}

}  // namespace kbx::tool
