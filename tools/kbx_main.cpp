// kbx: command-line access to the KBX board through the host library.
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "kbx/board_option.h"
#include "kbx/image_search.h"
#include "kbx_commands.h"
#include "signal_release.h"

namespace kbx::tool {

session::Session &Context::board()
{
    if (!session_) session_ = std::make_unique<session::Session>();
    return *session_;
}

bool Context::open_board()
{
    if (board_open_ && opened_spec_ == board_spec) return true;
    std::string error;
    switch (board().open(board_spec, error)) {
    case BoardOption::Opened::ok:
        board_open_ = true;
        opened_spec_ = board_spec;
        kernel_up_ = false;
        return true;
    case BoardOption::Opened::bad_spec: usage(error); return false;
    case BoardOption::Opened::failed: fail(error); return false;
    }
    return false;
}

bool Context::bring_up(const std::string &what)
{
    if (!open_board()) return false;
    if (kernel_up_) return true;
    const session::BringUpReply r = session_->bring_up();
    if (!r.outcome.ok()) {
        fail(what, r.outcome);
        return false;
    }
    kernel_ = r.kernel;
    kernel_up_ = in_shell;  // a single command brings it up for itself alone
    return true;
}

// What these print echoes what the user gave (file names, arguments): its
// control bytes go out escaped, never to act on the terminal.
void Context::did(const char *format, ...)
{
    if (quiet) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    std::puts(printable(text).c_str());
}

void Context::fail(const std::string &what, const session::Outcome &outcome)
{
    std::cerr << "kbx: " << printable(what) << ": " << (outcome.text.empty() ? "no error" : printable(outcome.text));
    if (!outcome.detail.empty()) std::cerr << " (" << printable(outcome.detail) << ")";
    std::cerr << '\n';
    if (!outcome.note.empty()) std::cerr << "kbx: " << printable(outcome.note) << '\n';
    exit_code = kFailed;
}

void Context::fail(const std::string &message)
{
    std::cerr << "kbx: " << printable(message) << '\n';
    exit_code = kFailed;
}

void Context::usage(const std::string &message)
{
    std::cerr << "kbx: " << printable(message) << '\n';
    exit_code = kUsage;
}

CLI::App *add_command(CLI::App &app, Context &ctx, const std::string &name, const std::string &description)
{
    CLI::App *sub = app.add_subcommand(name, description);
    if (!ctx.in_shell) sub->add_option("--board", ctx.board_spec, BoardOption::help())->capture_default_str();
    sub->add_flag("-q,--quiet", ctx.quiet, "no line for what the command did");
    return sub;
}

std::unique_ptr<CLI::App> make_app(Context &ctx)
{
    auto app = std::make_unique<CLI::App>("kbx - talk to the KBX DSP board through the printer port", "kbx");
    app->set_help_all_flag("--help-all", "Show help for every subcommand");
    app->footer(image_search_help());
    if (!ctx.in_shell) app->add_option("--board", ctx.board_spec, BoardOption::help())->capture_default_str();
    app->add_flag("-q,--quiet", ctx.quiet, "no line for what the command did");
    app->require_subcommand(1);
    add_link_commands(*app, ctx);
    add_loader_commands(*app, ctx);
    add_scope_commands(*app, ctx);
    add_capture_command(*app, ctx);
    add_debug_commands(*app, ctx);
    add_log_command(*app, ctx);
    if (!ctx.in_shell)
        add_command(*app, ctx, "shell", "one session on one board: commands as lines, from a terminal or a script")
            ->callback([&ctx] { ctx.exit_code = run_shell(ctx); });
    return app;
}

std::string command_list(const CLI::App &app)
{
    std::string names;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

int run(Context &ctx, CLI::App &app, const std::function<void()> &parse)
{
    ctx.exit_code = kOk;
    try {
        parse();
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return kOk;
    } catch (const CLI::CallForAllHelp &) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kOk;
    } catch (const CLI::ParseError &e) {
        const bool no_command = app.get_subcommands().empty();
        // a word that names no command is left over, whichever error CLI11 saw first
        const std::vector<std::string> left = app.remaining();
        if (no_command && !left.empty() && left.front().rfind('-', 0) != 0) {
            ctx.usage("unknown command '" + left.front() + "' (commands: " + command_list(app) + ")");
        } else if (no_command && dynamic_cast<const CLI::RequiredError *>(&e)) {
            ctx.usage("a command is needed (commands: " + command_list(app) + ")");
        } else {
            std::string where;
            for (const CLI::App *sub : app.get_subcommands()) where = sub->get_name() + ": ";
            ctx.usage(where + e.what());
        }
    }
    return ctx.exit_code;
}

}  // namespace kbx::tool

int main(int argc, char **argv)
{
    using namespace kbx::tool;
    release_ports_on_signals();  // this program's one owner of SIGINT, SIGTERM and SIGHUP
    try {
        Context ctx;
        const std::unique_ptr<CLI::App> app = make_app(ctx);
        return run(ctx, *app, [&] { app->parse(argc, argv); });
    } catch (const std::exception &e) {
        // out of memory, say: a message and a failure, never an abort
        std::fprintf(stderr, "kbx: %s\n", e.what());
        return kFailed;
    }
}
