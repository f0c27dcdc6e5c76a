// kbx shell: one session on one board connection. Bring-up happens once;
// then each line is a command with the syntax of the subcommands. On a
// terminal the line is edited (libedit) and kept in the history; a script on
// stdin ends at its first failing line, which is named.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <editline/readline.h>
#include <unistd.h>

#include "kbx_commands.h"

namespace kbx::tool {

namespace {

constexpr const char *kPrompt = "kbx> ";

std::string trimmed(const std::string &line)
{
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

// A line's words, in one pass: blanks part them; '...' holds anything
// literally, "..." and a backslash outside quotes escape the next character.
// (CLI11's own splitting copies the rest of the line for every word: a poke
// of 500000 words took seconds.) False for a quote left open.
bool split_words(const std::string &line, std::vector<std::string> &words, std::string &error)
{
    words.clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word.push_back(c);
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                word.push_back(line[++i]);
            else
                word.push_back(c);
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            in_word = true;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && i + 1 < line.size())
                word.push_back(line[++i]);
            else
                word.push_back(c);
        }
    }
    if (quote) {
        error = std::string("a ") + (quote == '"' ? "double" : "single") + " quote is not closed";
        return false;
    }
    if (in_word) words.push_back(std::move(word));
    return true;
}

// One line: 0, or the status of its command. `done` is set by quit.
int run_line(Context &ctx, const std::string &line, bool &done)
{
    if (line == "quit" || line == "exit") {
        done = true;
        return kOk;
    }
    const std::unique_ptr<CLI::App> app = make_app(ctx);
    app->name("");  // the help of a line names no program
    if (line == "help") {
        std::cout << "commands: " << command_list(*app) << ", help, quit\n"
                  << "COMMAND --help shows a command's options\n";
        return kOk;
    }
    ctx.quiet = ctx.session_quiet;  // -q on a line holds for that line
    std::vector<std::string> words;
    if (std::string error; !split_words(line, words, error)) {
        ctx.exit_code = kOk;
        ctx.usage(error);
        return ctx.exit_code;
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes the arguments last first
    return run(ctx, *app, [&] { app->parse(words); });
}

// From a terminal: line editing and history; a failing line is reported
// and the session goes on.
int interactive(Context &ctx)
{
    for (bool done = false; !done;) {
        char *raw = readline(kPrompt);
        if (!raw) {  // end of input
            std::cout << '\n';
            break;
        }
        const std::string line = trimmed(raw);
        std::free(raw);
        if (line.empty()) continue;
        add_history(line.c_str());
        (void)run_line(ctx, line, done);  // reported on stderr; the user goes on
    }
    return kOk;
}

// From a script: blank lines and '#' comments skipped; the first line that
// fails ends the session with its status.
int script(Context &ctx)
{
    std::string raw;
    for (int number = 1; std::getline(std::cin, raw); ++number) {
        const std::string line = trimmed(raw);
        if (line.empty() || line.front() == '#') continue;
        bool done = false;
        const int status = run_line(ctx, line, done);
        if (status != kOk) {
            std::cerr << "kbx: shell line " << number << " failed: " << printable(line) << '\n';
            return status;
        }
        if (done) break;
    }
    return kOk;
}

}  // namespace

int run_shell(Context &ctx)
{
    Context session;
    session.board_spec = ctx.board_spec;
    session.in_shell = true;
    session.session_quiet = ctx.quiet;
    if (!session.open_board()) return session.exit_code;
    // read by libedit only on a terminal: it then edits and keeps the lines
    return isatty(STDIN_FILENO) ? interactive(session) : script(session);
}

}  // namespace kbx::tool
