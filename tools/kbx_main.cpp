// kbx: command-line access to the KBX board through the host library.
#include <cstdio>
#include <iostream>

#include "kbx/board_option.h"
#include "kbx/scope_core.h"
#include "kbx_commands.h"
#include "signal_release.h"

namespace kbx::tool {

namespace {
BoardOption g_board;
}

bool Context::open_board()
{
    std::string error;
    if (g_board.open(board_spec, error))
        return true;
    fail(error);
    return false;
}

bool Context::bring_up(const std::string &what)
{
    if (!open_board()) return false;
    const MSGS s = bring_up_kernel();
    if (s == NO_ERR) return true;
    fail(what, s);
    return false;
}

void Context::fail(const std::string &what, MSGS status)
{
    const char *text = Error_Strg(status);
    std::cerr << "kbx: " << what << ": " << (text ? text : "no error");
    if (const char *detail = kbx_failure_detail(); *detail) std::cerr << " (" << detail << ")";
    std::cerr << '\n';
    exit_code = 1;
}

void Context::fail(const std::string &message)
{
    std::cerr << "kbx: " << message << '\n';
    exit_code = 1;
}

}  // namespace kbx::tool

int main(int argc, char **argv)
{
    using namespace kbx::tool;
    release_ports_on_signals();  // this program's one owner of SIGINT, SIGTERM and SIGHUP
    Context ctx;
    CLI::App app{"kbx - talk to the KBX DSP board through the printer port"};
    app.set_help_all_flag("--help-all", "Show help for every subcommand");
    app.add_option("--board", ctx.board_spec, kbx::BoardOption::help())->capture_default_str();
    app.require_subcommand(1);
    add_link_commands(app, ctx);
    add_loader_commands(app, ctx);
    add_scope_commands(app, ctx);
    CLI11_PARSE(app, argc, argv);
    return ctx.exit_code;
}
