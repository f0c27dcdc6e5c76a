// The kbx tool's subcommands, grouped by the subsystem they drive. Each group
// registers its subcommands on the CLI11 app; main() owns the board choice.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "kbxhost.h"

namespace kbx::tool {

struct Context {
    std::string board_spec = "sim";  // --board
    int exit_code = 0;               // set by the command that ran

    // Installs the board named by board_spec as the port I/O backend; on
    // failure prints the reason on stderr and returns false.
    bool open_board();

    // open_board, then the kernel brought up as every kernel command needs it
    // (booted when none answers, attached when one does); a failure is
    // reported as "<what>: <status text>".
    bool bring_up(const std::string &what);

    // Prints "kbx: <what>: <status text> (<failure detail>)" on stderr, the
    // detail only when the library left one, and sets exit_code = 1.
    void fail(const std::string &what, MSGS status);
    void fail(const std::string &message);
};

void add_link_commands(CLI::App &app, Context &ctx);    // reset, peek, poke
void add_loader_commands(CLI::App &app, Context &ctx);  // convert, symbols, boot, load, mem2coff
void add_scope_commands(CLI::App &app, Context &ctx);   // attach, regs, run, halt, step, capture

}  // namespace kbx::tool
