// The kbx tool's subcommands, grouped by the subsystem they drive. Each group
// registers its subcommands on the CLI11 app; the same registrations serve a
// command line and every line of a shell session.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kbx/printable.h"  // what echoes the user's text escapes it
#include "kbx/session.h"
#include "kbx/target.h"
#include "kbxhost.h"

namespace kbx::tool {

// Exit statuses, as scripts read them.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // the operation failed
constexpr int kUsage = 2;  // unknown command or option, a bad value

struct Context {
    std::string board_spec = "sim";  // --board
    bool quiet = false;  // -q: no line for what a command did
    bool in_shell = false;
    bool session_quiet = false;  // kbx -q shell: every line quiet
    int exit_code = kOk;  // set by the command that ran

    // Opens the board named by board_spec in the session, once per run (a
    // shell session keeps its board); on failure prints the reason on
    // stderr, sets the exit status and returns false.
    bool open_board();
    // The session every library call of the tool goes through, made on first
    // use; until open_board it has no board (the loader's conversions need none).
    session::Session &board();

    // open_board, then the kernel brought up as every kernel command needs it
    // (booted when none answers, attached when one does); once per shell
    // session until a boot or reset. A failure is reported as "<what>: <status
    // text> (<detail>)".
    bool bring_up(const std::string &what);
    // After a boot or a reset the kernel must be found again.
    void kernel_gone() { kernel_up_ = false; }
    // What the last bring-up found.
    const session::KernelInfo &kernel() const { return kernel_; }

    // An address as the user gave it: a number, or SYMBOL[+OFFSET|-OFFSET]
    // from the program last loaded or the kernel, which a symbol brings up
    // first. An unknown name is a usage error listing the closest ones.
    // (target_args.cpp)
    bool address(const std::string &text, const char *what, const std::string &doing, uint32_t &address);
    // The symbols an address may name: the kernel's and the program's.
    bool symbols(const std::string &doing, std::vector<target::Symbol> &symbols);

    // One line on stdout for what a command changed, unless -q.
    void did(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // "kbx: <what>: <status text> (<failure detail>)" on stderr, the detail
    // only when the library left one, and under it the folders searched for
    // an image found nowhere; exit status 1.
    void fail(const std::string &what, const session::Outcome &outcome);
    // "kbx: <message>" on stderr; exit status 1.
    void fail(const std::string &message);
    // The same for a usage error; exit status 2.
    void usage(const std::string &message);

private:
    std::unique_ptr<session::Session> session_;
    bool board_open_ = false;
    std::string opened_spec_;
    bool kernel_up_ = false;
    session::KernelInfo kernel_;
};

// A subcommand with the options every command takes (--board, -q), so they
// stand anywhere on the line and show in its help.
CLI::App *add_command(CLI::App &app, Context &ctx, const std::string &name, const std::string &description);

void add_link_commands(CLI::App &app, Context &ctx);  // reset, peek, poke
void add_loader_commands(CLI::App &app, Context &ctx);  // convert, symbols, boot, load, mem2coff
void add_scope_commands(CLI::App &app, Context &ctx);  // attach, regs, run, halt, step
void add_capture_command(CLI::App &app, Context &ctx);  // capture
void add_debug_commands(CLI::App &app, Context &ctx);  // watch, graph
void add_log_command(CLI::App &app, Context &ctx);  // log

// --format F of peek, poke, watch and graph, and how it reads. (target_args.cpp)
CLI::Option *add_format_option(CLI::App &cmd, std::string &format);
bool word_format(Context &ctx, const std::string &text, target::Format &format);

// The whole command set on a fresh app (kbx_main.cpp). In a shell session
// the board stays the session's: no --board, and no shell within the shell.
std::unique_ptr<CLI::App> make_app(Context &ctx);
// Runs `parse` (which parses the line and so runs its command): the exit
// status, with help printed and every usage error reported as such.
int run(Context &ctx, CLI::App &app, const std::function<void()> &parse);
std::string command_list(const CLI::App &app);

// The session shell: one board, commands as lines. (shell.cpp)
int run_shell(Context &ctx);

}  // namespace kbx::tool
