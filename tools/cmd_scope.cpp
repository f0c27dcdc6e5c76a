// attach, regs, run, halt, step: the kernel from the command line.
#include <cinttypes>
#include <cstdio>

#include "kbx/scope_core.h"
#include "kbx_commands.h"

namespace kbx::tool {

namespace {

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

}  // namespace

void add_scope_commands(CLI::App &app, Context &ctx)
{
    add_command(app, ctx, "attach", "bring the kernel up (boot it when none answers), print its symbols")
        ->callback([&ctx] {
            if (ctx.bring_up("bring-up")) print_attach();
        });
    add_command(app, ctx, "regs", "print the kernel's register context by name")->callback([&ctx] { do_regs(ctx); });
    add_command(app, ctx, "run", "let the processor run")->callback([&ctx] {
        if (!ctx.bring_up("bring-up")) return;
        if (const MSGS s = RUN_CPU(); s != NO_ERR)
            ctx.fail("run", s);
        else
            ctx.did("running");
    });
    add_command(app, ctx, "halt", "stop the processor")->callback([&ctx] {
        if (!ctx.bring_up("bring-up")) return;
        if (const MSGS s = HALT_CPU(); s != NO_ERR)
            ctx.fail("halt", s);
        else
            ctx.did("halted");
    });
    add_command(app, ctx, "step", "single-step one instruction, print the PC")->callback([&ctx] { do_step(ctx); });

}

}  // namespace kbx::tool
