// Text images far beyond the 16,384 lines that a section scan once counted,
// data lines included: they convert and load whole on the simulated board
// (a boot takes no more than 10,000 words), and every symbol reads, also
// those after the data.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "kbx/board_layout.h"
#include "kbx/sim_board.h"
#include "loader/loader_files.h"
#include "support/installed_board.h"
#include "support/scratch_dir.h"

namespace {

constexpr uint32_t kSmallAt = 0x000100;
constexpr uint32_t kSmallWords = 10;
constexpr uint32_t kLargeAt = 0x010000;
constexpr int kSymbolsAfterTheData = 5;

uint32_t word_at(uint32_t address) { return address * 2654435761u; }  // no two alike, none zero here

// A small section, then one of `lines` - 10 data lines, with symbols before
// and after all of the data.
std::string image(uint32_t lines)
{
    const uint32_t large = lines - kSmallWords;
    std::string text = ">>>> KBX3A V7x large test image\n>>>> ENTRY 0x100\n";
    char line[96];
    std::snprintf(line, sizeof line, ">>>> sect small 0x%06X 0x%06X %u\n", kSmallAt, kSmallAt + kSmallWords,
                  kSmallWords);
    text += line;
    std::snprintf(line, sizeof line, ">>>> sect large 0x%06X 0x%06X %u\n", kLargeAt, kLargeAt + large, large);
    text += line;
    text += ">>>> ref FIRST 0x100 1 1\n";
    for (const auto &[name, at, count] :
         {std::tuple{"small", kSmallAt, kSmallWords}, std::tuple{"large", kLargeAt, large}}) {
        text += std::string("      directive .sect \"") + name + "\"\n";
        for (uint32_t a = at; a < at + count; ++a) {
            std::snprintf(line, sizeof line, "0x%06X   0x%08X\n", a, word_at(a));
            text += line;
        }
    }
    for (int i = 0; i < kSymbolsAfterTheData; ++i)
        text += ">>>> ref LATE" + std::to_string(i) + " " + std::to_string(i) + " 1 1\n";
    return text + ">>>> END KBX\n";
}

class LargeImage : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        kbx_reset_state();
        kbx::test::write_text("big.kbx", image(GetParam()));
    }
    void TearDown() override { kbx_reset_state(); }

    // Every data word of the image where it belongs in target memory.
    void expect_in_memory(kbx::sim::Board &board) const
    {
        uint32_t wrong = 0;
        for (uint32_t a = kSmallAt; a < kSmallAt + kSmallWords; ++a) wrong += board.memory().read(a) != word_at(a);
        for (uint32_t a = kLargeAt; a < kLargeAt + GetParam() - kSmallWords; ++a)
            wrong += board.memory().read(a) != word_at(a);
        EXPECT_EQ(wrong, 0u);
    }

    kbx::test::ScratchDir dir_;
    kbx_port_io io_{};
};

TEST_P(LargeImage, ConvertsToHexWhole)
{
    ASSERT_EQ(Load_File("big.kbx", TASK_TO_HEX), NO_ERR) << kbx_failure_detail();
    const std::vector<std::string> lines = kbx::test::read_lines("big.hex");
    // FILE2HEX, the boot header, size and address of each section, the words, the terminator
    ASSERT_EQ(lines.size(), 1u + 5u + 4u + GetParam() + 1u);
    EXPECT_EQ(lines.back(), "0x00000000  Terminate Load");
    char last[32];
    std::snprintf(last, sizeof last, "0x%08x  ", word_at(kLargeAt + GetParam() - kSmallWords - 1));
    EXPECT_EQ(lines[lines.size() - 2], last);
}

// More than the boot loader takes: refused before the reset, as its hex is.
TEST_P(LargeImage, IsTooLongToBoot)
{
    auto board = kbx::test::install_board("state=boot", io_);
    board->set_log(true);
    EXPECT_EQ(Load_File("big.kbx", TASK_BOOT), KBX3A_FORMAT_ERR);
    EXPECT_TRUE(board->log().empty());
    EXPECT_EQ(std::string(kbx_failure_detail()), "big.kbx holds " + std::to_string(GetParam() + 9) +
                                                     " words to boot, more than the 10000 the boot loader takes");
}

TEST_P(LargeImage, LoadsWholeThroughTheKernelAndSetsThePc)
{
    auto board = kbx::test::install_board("state=kernel", io_);
    DEBUG_CTXT = kbx::sim::kContextBlock;
    ASSERT_EQ(Load_File("big.kbx", TASK_LOAD), NO_ERR) << kbx_failure_detail();
    expect_in_memory(*board);
    EXPECT_EQ(board->memory().read(kbx::sim::kContextBlock + KBX_CTXT_PC), 0x100u);
}

TEST_P(LargeImage, ReadsEverySymbol)
{
    ASSERT_EQ(Load_File("big.kbx", TASK_SYMBOLS), NO_ERR);
    EXPECT_GE(ref_offs("FIRST"), 0);
    for (int i = 0; i < kSymbolsAfterTheData; ++i)
        EXPECT_GE(ref_offs(("LATE" + std::to_string(i)).c_str()), 0) << "LATE" << i;
}

INSTANTIATE_TEST_SUITE_P(Lines, LargeImage, ::testing::Values(20000u, 120000u),
                         [](const auto &row) { return std::to_string(row.param) + "_lines"; });

}  // namespace
