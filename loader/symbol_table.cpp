// The symbol table: fixed records and one string pool, scanned linearly. The
// mark separates what survives an application load (kernel symbols, register
// names) from what the next load drops.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "loader_internal.h"

XREF_TABLE SYM[KBX_SYM_RECORDS];
int32_t sym_count = 0;
int32_t sym_mark = 0;
char sym_pool[KBX_SYM_POOL];
char *pool_pos = sym_pool;
char *pool_mark = sym_pool;

namespace {

constexpr int32_t kMaxRecords = KBX_SYM_RECORDS - 1;  // one record stays free for the end mark
constexpr std::ptrdiff_t kPoolHighWater = 7968;

bool is_separator(char c) { return c == '\t' || c == ' ' || c == ',' || c == ':'; }

}  // namespace

extern "C" int ref_offs(const char *name)
{
    for (int32_t i = 0; i < sym_count; ++i)
        if (std::strcmp(SYM[i].name, name) == 0) return i;
    return -1;
}

extern "C" MSGS add_label(const char *name, int32_t value, char type, char sclass)
{
    if (ref_offs(name) >= 0) return SYM_MULTIPLY_DEFINED;
    if (sym_count >= kMaxRecords) return SYM_TOO_MANY;
    const std::size_t size = std::strlen(name) + 1;
    const std::ptrdiff_t used = pool_pos - sym_pool;
    if (used > kPoolHighWater || size > static_cast<std::size_t>(KBX_SYM_POOL - used)) return SYM_STRINGS_FULL;

    std::memcpy(pool_pos, name, size);
    XREF_TABLE &rec = SYM[sym_count];
    rec.name = pool_pos;
    rec.value = value;
    rec.type = static_cast<uint8_t>(type);
    rec.sclass = static_cast<uint8_t>(sclass);
    pool_pos += size;
    // readers of the exported array have no count: they stop at type 0
    SYM[sym_count + 1].type = 0;
    ++sym_count;
    return NO_ERR;
}

extern "C" MSGS set_label(const char *name, int32_t value, char type, char sclass)
{
    const int i = ref_offs(name);
    if (i < 0) return SYM_NOT_DEFINED;
    SYM[i].value = value;
    SYM[i].type = static_cast<uint8_t>(type);
    SYM[i].sclass = static_cast<uint8_t>(sclass);
    return NO_ERR;
}

extern "C" char ref_value(char *name, int32_t *value)
{
    int skipped = 0;
    while (skipped < 120 && is_separator(*name)) {
        ++name;
        ++skipped;
    }
    if (skipped == 120) *name = '\0';
    if (*name == '\n' || *name == '\r' || *name == ';') *name = '\0';

    const int i = ref_offs(name);
    if (i < 0) return 0;
    *value = SYM[i].value;
    return static_cast<char>(SYM[i].sclass == 2 ? 1 : SYM[i].type);
}

extern "C" int get_label(char *buffer, uint32_t address, int indent)
{
    for (int32_t i = 0; i < sym_count; ++i) {
        if (SYM[i].sclass != 2 || static_cast<uint32_t>(SYM[i].value) != address) continue;
        for (; indent > 0; --indent) *buffer++ = ' ';
        std::size_t n = 0;
        // a COFF load qualifies names with their source file after a colon
        for (const char *s = SYM[i].name; n < 12 && s[n] != '\0' && s[n] != ':'; ++n) buffer[n] = s[n];
        buffer[n] = '\0';
        return 1;
    }
    buffer[0] = '\0';
    return 0;
}

extern "C" void reset_symbols(int keep)
{
    if (keep) {
        sym_count = sym_mark;
        pool_pos = pool_mark;
    } else {
        sym_count = sym_mark = 0;
        pool_pos = pool_mark = sym_pool;
    }
}

extern "C" void mark_symbols(void)
{
    sym_mark = sym_count;
    pool_mark = pool_pos;
}

void reset_symbol_table()
{
    reset_symbols(0);
    std::fill(std::begin(SYM), std::end(SYM), XREF_TABLE{});
    std::fill(std::begin(sym_pool), std::end(sym_pool), '\0');
}
