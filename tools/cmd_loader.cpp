// kbx convert / symbols / boot / load / mem2coff: the loader from the command line.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "kbx/number.h"
#include "kbx_commands.h"

namespace kbx::tool {

namespace {

void run_load(Context &ctx, const std::string &file, TASK task, const char *what)
{
    const MSGS s = Load_File(file.c_str(), task);
    if (s != NO_ERR)
        ctx.fail(std::string(what) + " " + file, s);
}

void print_symbols()
{
    for (int32_t i = 0; i < sym_count; ++i)
        std::printf("%s 0x%08" PRIX32 " %u %u\n", SYM[i].name, static_cast<uint32_t>(SYM[i].value),
                    SYM[i].type, SYM[i].sclass);
}

struct Args {
    std::string file;
    std::string to = "hex";
    std::string address;
    std::string length;
    std::string name;
};

}  // namespace

void add_loader_commands(CLI::App &app, Context &ctx)
{
    auto args = std::make_shared<Args>();

    auto *convert = app.add_subcommand("convert", "Convert an image: text image or COFF to hex, text image to COFF");
    convert->add_option("FILE", args->file, "image file")->required();
    convert->add_option("--to", args->to, "target format")->check(CLI::IsMember({"hex", "coff"}))
        ->capture_default_str();
    convert->callback([&ctx, args] {
        if (args->to == "hex") {
            run_load(ctx, args->file, TASK_TO_HEX, "convert");
            return;
        }
        // the COFF file carries the labels the table holds, so read them first
        const MSGS s = Load_File(args->file.c_str(), TASK_SYMBOLS);
        if (s != NO_ERR) {
            ctx.fail("convert " + args->file, s);
            return;
        }
        run_load(ctx, args->file, TASK_TO_COFF, "convert");
    });

    auto *symbols = app.add_subcommand("symbols", "List an image's symbols: name, value, type, class");
    symbols->add_option("FILE", args->file, "image file")->required();
    symbols->callback([&ctx, args] {
        const MSGS s = Load_File(args->file.c_str(), TASK_SYMBOLS);
        if (s != NO_ERR) {
            ctx.fail("symbols " + args->file, s);
            return;
        }
        print_symbols();
    });

    auto *boot = app.add_subcommand("boot", "Reset the board and boot an image over the port");
    boot->add_option("FILE", args->file, "image file")->required();
    boot->callback([&ctx, args] {
        if (!ctx.open_board())
            return;
        // a failed reset test reports through EXTMSG, which Error_Strg gives for 179
        run_load(ctx, args->file, TASK_BOOT, "boot");
    });

    auto *load = app.add_subcommand("load", "Load an image through the running kernel and set its PC");
    load->add_option("FILE", args->file, "image file")->required();
    load->callback([&ctx, args] {
        if (ctx.bring_up("load: bring-up"))
            run_load(ctx, args->file, TASK_LOAD, "load");
    });

    auto *mem2coff = app.add_subcommand("mem2coff", "Write target memory as a COFF file beside NAME");
    mem2coff->add_option("ADDR", args->address, "first word address")->required();
    mem2coff->add_option("LENGTH", args->length, "number of words")->required();
    mem2coff->add_option("NAME", args->name, "name; the output is NAME with its extension replaced by out")
        ->required();
    mem2coff->callback([&ctx, args] {
        uint32_t address = 0;
        uint32_t length = 0;
        std::string error;
        if (!parse_u32(args->address, "ADDR", address, error) || !parse_u32(args->length, "LENGTH", length, error)) {
            ctx.fail("mem2coff: " + error);
            return;
        }
        if (!ctx.bring_up("mem2coff " + args->name))
            return;
        const MSGS s = Write_Coff_File(args->name.c_str(), address, length, TASK_MEM_TO_COFF);
        if (s != NO_ERR)
            ctx.fail("mem2coff " + args->name, s);
    });
}

}  // namespace kbx::tool
