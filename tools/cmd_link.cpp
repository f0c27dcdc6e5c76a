// reset, peek, poke: the board's reset test and target memory from the
// command line.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kbx_commands.h"

namespace kbx::tool {

namespace {

// Decimal, or hexadecimal after 0x; the whole text, within 32 bits.
bool parse_u32(const std::string &text, uint32_t &out)
{
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == text.size()) return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * base + digit;
        if (value > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool parse_arg(Context &ctx, const char *what, const std::string &text, uint32_t &out)
{
    if (parse_u32(text, out)) return true;
    ctx.fail(std::string("bad ") + what + " '" + text + "' (a number, 0x for hexadecimal, 32 bits)");
    return false;
}

// Brings the kernel up for memory commands: boots one when none answers,
// attaches when one does.
MSGS prepare_kernel() { return Init_Communication(10000); }

bool open_kernel(Context &ctx, const char *what)
{
    if (!ctx.open_board()) return false;
    const MSGS s = prepare_kernel();
    if (s == NO_ERR) return true;
    ctx.fail(what, s);
    return false;
}

void print_without_cr(const char *text)
{
    for (const char *p = text; *p; ++p)
        if (*p != '\r') std::fputc(*p, stdout);
}

void reset(Context &ctx)
{
    if (!ctx.open_board()) return;
    const MSGS s = KBX_reset();
    if (s == EXTMSG_PASS) {
        print_without_cr(EXTMSG);
        return;
    }
    ctx.fail("reset", s);
}

void peek(Context &ctx, const std::string &address_text, const std::string &count_text)
{
    uint32_t address = 0, count = 1;
    if (!parse_arg(ctx, "address", address_text, address)) return;
    if (!count_text.empty() && !parse_arg(ctx, "count", count_text, count)) return;
    if (!open_kernel(ctx, "peek")) return;
    // In blocks, so that a long dump needs no long buffer.
    uint32_t block[256];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, 256);
        const MSGS s = getmem(address + done, n, block);
        if (s != NO_ERR) {
            char where[40];
            std::snprintf(where, sizeof where, "peek 0x%06" PRIx32, address + done);
            ctx.fail(where, s);
            return;
        }
        for (uint32_t i = 0; i < n; ++i)
            std::printf("0x%06" PRIx32 "  0x%08" PRIx32 "\n", address + done + i, block[i]);
        done += n;
    }
}

void poke(Context &ctx, const std::string &address_text, const std::vector<std::string> &word_texts)
{
    uint32_t address = 0;
    if (!parse_arg(ctx, "address", address_text, address)) return;
    std::vector<uint32_t> words(word_texts.size());
    for (size_t i = 0; i < words.size(); ++i)
        if (!parse_arg(ctx, "word", word_texts[i], words[i])) return;
    if (!open_kernel(ctx, "poke")) return;
    const MSGS s = putmem(address, static_cast<uint32_t>(words.size()), words.data());
    if (s != NO_ERR) ctx.fail("poke", s);
}

// Where CLI11 puts the arguments; lives as long as the app that parses them.
struct LinkArgs {
    std::string peek_address, peek_count;
    std::string poke_address;
    std::vector<std::string> poke_words;
};

}  // namespace

void add_link_commands(CLI::App &app, Context &ctx)
{
    app.add_subcommand("reset", "reset the board and test its reset, strobe and acknowledge lines")
        ->callback([&ctx] { reset(ctx); });

    static LinkArgs args;

    auto *peek_cmd = app.add_subcommand("peek", "read target memory: one line per word, address and value");
    peek_cmd->add_option("ADDR", args.peek_address, "word address (0x for hexadecimal)")->required();
    peek_cmd->add_option("COUNT", args.peek_count, "number of words (default 1)");
    peek_cmd->callback([&ctx] { peek(ctx, args.peek_address, args.peek_count); });

    auto *poke_cmd = app.add_subcommand("poke", "write words to target memory");
    poke_cmd->add_option("ADDR", args.poke_address, "word address (0x for hexadecimal)")->required();
    poke_cmd->add_option("WORD", args.poke_words, "the words, first to last")->required();
    poke_cmd->callback([&ctx] { poke(ctx, args.poke_address, args.poke_words); });
}

}  // namespace kbx::tool
