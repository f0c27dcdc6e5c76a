/*
 * Pins down the loader's symbol table through its calls and its globals: records in SYM, their
 * count in sym_count, and zero-terminated names packed into sym_pool up to pool_pos. An add
 * appends to both, lookups go by name or by value, and a rollback to a mark cuts both back
 * together. All of this is process-wide state, so the fixture resets it before and after each
 * test, and a test can count indexes and pool bytes from zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kbxhost.h"

namespace {

class SymbolTable : public ::testing::Test {
protected:
    void SetUp() override { kbx_reset_state(); }
    void TearDown() override { kbx_reset_state(); }
};

TEST_F(SymbolTable, EmptyTableLookupsFindNothing)
{
    EXPECT_EQ(ref_offs("SP_DFLT"), -1);
    int32_t value = 1234;
    char name[] = "SP_DFLT";
    EXPECT_EQ(ref_value(name, &value), 0);
    EXPECT_EQ(value, 1234);
    char buffer[32] = "garbage";
    EXPECT_EQ(get_label(buffer, 0, 4), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(SymbolTable, HoldsAtMost799Records)
{
    // The names S0 to S798 take 3,885 bytes of the pool with their zeros, so it is the record
    // count that stops the next add and not the pool.
    for (int i = 0; i < 799; ++i) ASSERT_EQ(add_label(("S" + std::to_string(i)).c_str(), i, 1, 1), NO_ERR) << i;
    EXPECT_EQ(SYM[799].type, 0);
    EXPECT_EQ(add_label("ONE_MORE", 1, 1, 1), SYM_TOO_MANY);
    EXPECT_EQ(sym_count, 799);
    EXPECT_EQ(ref_offs("ONE_MORE"), -1);
    EXPECT_EQ(ref_offs("S798"), 798);
}

TEST_F(SymbolTable, PoolRefusesPastItsHighWaterAndWhenANameDoesNotFit)
{
    // 99 names of 79 characters plus zero: 7,920 bytes in use
    std::string name(79, 'a');
    for (int i = 0; i < 99; ++i) {
        // The two letters keep the names distinct, since a duplicate would be refused: i = 98
        // gives 'U' and 'D'.
        name[0] = static_cast<char>('A' + i % 26);
        name[1] = static_cast<char>('A' + i / 26);
        ASSERT_EQ(add_label(name.c_str(), i, 1, 1), NO_ERR) << i;
    }
    ASSERT_EQ(pool_pos - sym_pool, 7920);
    // an add that starts at or below 7,968 may end beyond it
    EXPECT_EQ(add_label(std::string(59, 'x').c_str(), 0, 1, 1), NO_ERR);
    EXPECT_EQ(pool_pos - sym_pool, 7980);
    const int32_t count = sym_count;
    // Two bytes would still fit behind 7,980, but the start is already past 7,968.
    EXPECT_EQ(add_label("y", 0, 1, 1), SYM_STRINGS_FULL) << "pool beyond 7,968";
    EXPECT_EQ(sym_count, count);

    reset_symbols(0);
    for (int i = 0; i < 99; ++i) {
        name[0] = static_cast<char>('A' + i % 26);
        name[1] = static_cast<char>('A' + i / 26);
        ASSERT_EQ(add_label(name.c_str(), i, 1, 1), NO_ERR);
    }
    // 7,920 + 81 is 8,001, one byte more than the pool holds, although the start is below the high
    // water.
    EXPECT_EQ(add_label(std::string(80, 'z').c_str(), 0, 1, 1), SYM_STRINGS_FULL) << "81 bytes past 7,920";
    EXPECT_EQ(add_label(std::string(79, 'z').c_str(), 0, 1, 1), NO_ERR) << "exactly fills the pool";
    EXPECT_EQ(pool_pos - sym_pool, 8000);
}

TEST_F(SymbolTable, DuplicateRefusedThenSetLabelUpdatesInPlace)
{
    ASSERT_EQ(add_label("A", 1, 1, 1), NO_ERR);
    ASSERT_EQ(add_label("LOOP", 5, 1, 2), NO_ERR);
    EXPECT_EQ(add_label("LOOP", 5, 2, 1), SYM_MULTIPLY_DEFINED);
    EXPECT_EQ(sym_count, 2);
    EXPECT_EQ(set_label("LOOP", 9, 2, 3), NO_ERR);
    EXPECT_EQ(ref_offs("LOOP"), 1);
    EXPECT_EQ(SYM[1].value, 9);
    EXPECT_EQ(SYM[1].type, 2);
    EXPECT_EQ(SYM[1].sclass, 3);
    EXPECT_EQ(set_label("NOPE", 1, 1, 1), SYM_NOT_DEFINED);
    // names compare byte for byte
    EXPECT_EQ(ref_offs("loop"), -1);
    // A percent sign in a name is plain text. Index 2 also shows that neither refused call above
    // left a record.
    ASSERT_EQ(add_label("100%s", 7, 1, 1), NO_ERR);
    EXPECT_EQ(ref_offs("100%s"), 2);
}

TEST_F(SymbolTable, RollbackDropsWhatFollowsTheMark)
{
    ASSERT_EQ(add_label("KERNEL", 1, 1, 2), NO_ERR);
    mark_symbols();
    char *const mark = pool_pos;
    ASSERT_EQ(add_label("APP", 2, 1, 2), NO_ERR);
    reset_symbols(1);
    EXPECT_EQ(ref_offs("APP"), -1);
    EXPECT_EQ(ref_offs("KERNEL"), 0);
    EXPECT_EQ(pool_pos, mark);
    // The rolled-back name is no duplicate, and its record takes slot 1 again.
    EXPECT_EQ(add_label("APP", 3, 1, 2), NO_ERR);
    EXPECT_EQ(SYM[1].value, 3);

    reset_symbols(0);
    EXPECT_EQ(sym_count, 0);
    EXPECT_EQ(sym_mark, 0);
    EXPECT_EQ(pool_mark, sym_pool);
    EXPECT_EQ(ref_offs("KERNEL"), -1);
}

TEST_F(SymbolTable, RefValueSkipsLeadingSeparatorsOnly)
{
    ASSERT_EQ(add_label("SP_DFLT", 0x809EFF, 1, 1), NO_ERR);
    ASSERT_EQ(add_label("FLT", 4, 2, 1), NO_ERR);
    ASSERT_EQ(add_label("LBL", 8, 5, 2), NO_ERR);
    // An empty name is a record of its own here, so a lookup that has skipped everything shows up
    // as kind 3.
    ASSERT_EQ(add_label("", 77, 3, 1), NO_ERR);
    struct Case {
        const char *what;
        const char *name;
        int kind;
        int32_t value;
        const char *left;  // the caller's string afterwards
    } cases[] = {
        {"two leading blanks", "  SP_DFLT", 1, 0x809EFF, "  SP_DFLT"},
        {"tab comma colon", "\t,:SP_DFLT", 1, 0x809EFF, "\t,:SP_DFLT"},
        {"trailing blank is part of the name", "SP_DFLT ", 0, -1, "SP_DFLT "},
        {"floating point gives its type", "FLT", 2, 4, "FLT"},
        {"a label gives 1 whatever its type", "LBL", 1, 8, "LBL"},
        {"line feed alone looks up the empty name", "\n", 3, 77, ""},
        {"semicolon after blanks is cut", "  ;x", 3, 77, "  "},
    };
    for (const Case &c : cases) {
        char name[64];
        // ref_value may write a zero into the name it is given, so each case hands it a writable
        // copy.
        std::strcpy(name, c.name);
        int32_t value = -1;
        EXPECT_EQ(ref_value(name, &value), c.kind) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_STREQ(name, c.left) << c.what;
    }
}

TEST_F(SymbolTable, RefValueStopsAfter120Separators)
{
    ASSERT_EQ(add_label("", 5, 1, 2), NO_ERR);
    char name[200];
    std::memset(name, ' ', 150);
    std::strcpy(name + 150, "X");
    int32_t value = 0;
    EXPECT_EQ(ref_value(name, &value), 1);
    EXPECT_EQ(value, 5);
    // The skipping stops at index 120 and the string is cut there, so X is not reached and the
    // empty name is looked up.
    EXPECT_EQ(name[120], '\0');
}

TEST_F(SymbolTable, GetLabelWritesTheFirstLabelCutAtColonAndTwelve)
{
    ASSERT_EQ(add_label("PLAIN", 0x100, 1, 1), NO_ERR);  // not a label
    ASSERT_EQ(add_label("loop:main", 0x100, 1, 2), NO_ERR);
    ASSERT_EQ(add_label("second", 0x100, 1, 2), NO_ERR);
    ASSERT_EQ(add_label("ABCDEFGHIJKLMNO", -1, 1, 2), NO_ERR);
    char buffer[32];
    EXPECT_EQ(get_label(buffer, 0x100, 0), 1);
    EXPECT_STREQ(buffer, "loop");
    EXPECT_EQ(get_label(buffer, 0x100, 3), 1);
    EXPECT_STREQ(buffer, "   loop");
    // Values match as 32-bit patterns: the record's -1 is 0xFFFFFFFF. The 15-character name is cut
    // to 12.
    EXPECT_EQ(get_label(buffer, 0xFFFFFFFFu, 0), 1);
    EXPECT_STREQ(buffer, "ABCDEFGHIJKL");
    EXPECT_EQ(get_label(buffer, 0x101, 2), 0);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
