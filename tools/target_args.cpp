// What the debugging commands share: addresses by symbol, and --format.
#include "kbx_commands.h"

namespace kbx::tool {

// The caller's vector is replaced only once the reply is ok, so a false return leaves it
// untouched.
bool Context::symbols(const std::string &doing, std::vector<target::Symbol> &symbols)
{
    if (!bring_up(doing)) return false;
    session::SymbolsReply r = board().symbols_with_last_program();
    if (!r.outcome.ok()) {
        fail(doing, r.outcome);
        return false;
    }
    symbols = std::move(r.symbols);
    return true;
}

bool Context::address(const std::string &text, const char *what, const std::string &doing, uint32_t &address)
{
    std::string error;
    // A number resolves against an empty table, without fetching symbols from the board; a bad one
    // ends here as a usage error.
    if (target::is_number(text)) {
        if (target::resolve_address(text, {}, what, address, error)) return true;
        usage(error);
        return false;
    }
    std::vector<target::Symbol> table;
    if (!symbols(doing, table)) return false;
    if (target::resolve_address(text, table, what, address, error)) return true;
    usage(error);
    return false;
}

CLI::Option *add_format_option(CLI::App &cmd, std::string &format)
{
    // CLI11 keeps a reference to format and captures its present value as the default shown in
    // help, so set it first and keep it alive through parsing.
    return cmd.add_option("--format", format, "how a word reads: " + target::format_names())->capture_default_str();
}

// The option itself takes any string; an unknown name is refused only here.
bool word_format(Context &ctx, const std::string &text, target::Format &format)
{
    if (target::parse_format(text, format)) return true;
    ctx.usage("--format: '" + text + "' is no word format (" + target::format_names() + ")");
    return false;
}

}  // namespace kbx::tool
