#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader_internal.h"
#include "loader/loader_files.h"
#include "support/port_fixture.h"
#include "support/scratch_dir.h"

namespace {

using kbx::test::read_text;

class LoadSink : public kbx::test::PortFixture {
protected:
    void SetUp() override
    {
        PortFixture::SetUp();
        port.set_responder(kbx::test::acks_while_strobed(port));
    }
    kbx::test::ScratchDir dir_;
};

TEST_F(LoadSink, MemoryWordGoesThroughTheKernelWriteCommand)
{
    EXPECT_EQ(load_word(0xCAFE0001, 0x809801, TASK_LOAD, "x", nullptr), NO_ERR);
    EXPECT_EQ(port.sent_words(), (std::vector<uint32_t>{1, 1, 0x809801, 1, 0xCAFE0001}));
}

TEST_F(LoadSink, BootRefusesOnlyTheTwoReservedWords)
{
    const struct {
        uint32_t address;
        MSGS result;
        bool sent;
    } cases[] = {
        {0x8097FF, NO_ERR, true},
        {0x809800, CANNOT_BOOT_ADDR, false},
        {0x809801, CANNOT_BOOT_ADDR, false},
        {0x809802, NO_ERR, true},
        {0, NO_ERR, true},
    };
    for (const auto &c : cases) {
        port.clear_log();
        EXPECT_EQ(load_word(0x12345678, c.address, TASK_BOOT, "", nullptr), c.result) << std::hex << c.address;
        EXPECT_EQ(port.sent_words(), c.sent ? std::vector<uint32_t>{0x12345678} : std::vector<uint32_t>{})
            << std::hex << c.address;
    }
}

TEST_F(LoadSink, FileTasksWriteTextOrBytesAndOthersNothing)
{
    {
        kbx::names::FilePtr out(std::fopen("out.bin", "wb"));
        ASSERT_TRUE(out);
        EXPECT_EQ(load_word(0x2A, 0, TASK_TO_HEX, "", out.get()), NO_ERR);
        EXPECT_EQ(load_word(0xDEADBEEF, 7, TASK_TO_HEX, "Section Size", out.get()), NO_ERR);
        EXPECT_EQ(load_word(0x11223344, 7, TASK_TO_COFF, "ignored", out.get()), NO_ERR);
        for (int task : {3, 4, 6, 7, 9})
            EXPECT_EQ(load_word(1, 0, static_cast<TASK>(task), "", out.get()), UNHANDLED_TASK) << task;
        EXPECT_EQ(load_word(1, 0x809800, TASK_SYMBOLS, "", out.get()), NO_ERR);
    }
    EXPECT_EQ(read_text("out.bin"), std::string("0x0000002a  \n0xdeadbeef  Section Size\n\x44\x33\x22\x11"));
    EXPECT_TRUE(port.log().empty());
}

// A run of words is formatted many digits at once: each digit of each place,
// and a spread of words, read as printf writes them.
TEST_F(LoadSink, HexRunsAreWhatPrintfWrites)
{
    std::vector<uint32_t> words = {0,          0xFFFFFFFF, 0x01234567, 0x89ABCDEF,
                                   0xFEDCBA98, 0x76543210, 0x9A9A9A9A, 0xA0A0A0A0};
    for (uint32_t digit = 0; digit < 16; ++digit)
        for (int place = 0; place < 8; ++place) words.push_back(digit << (4 * place));
    uint32_t x = 2463534242u;  // xorshift: the same words on every run
    for (int i = 0; i < 100000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words.push_back(x);
    }
    {
        kbx::names::FilePtr out(std::fopen("run.hex", "wb"));
        ASSERT_TRUE(out);
        ASSERT_EQ(load_words(words.data(), words.size(), 0x809800, TASK_TO_HEX, out.get()), NO_ERR);
    }
    const std::string text = read_text("run.hex");
    ASSERT_EQ(text.size(), words.size() * 13);
    for (std::size_t i = 0; i < words.size(); ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "0x%08x  \n", words[i]);
        ASSERT_EQ(text.substr(i * 13, 13), line) << "word " << i;  // the first wrong one alone
    }
}

TEST_F(LoadSink, BootHeaderResetsThenSendsTwoBytesAndTheDummySection)
{
    EXPECT_EQ(boot_header(TASK_BOOT, 0x809F40, nullptr, "Dummy Section size"), NO_ERR);
    EXPECT_EQ(port.data_writes(), (std::vector<uint8_t>{8, 0,  // bus width bytes
                                                        0xF8, 0x10, 0, 0,  // bus control
                                                        1, 0, 0, 0,  // dummy size
                                                        0x40, 0x9F, 0x80, 0,  // entry
                                                        0, 0, 0, 0}));
}

TEST_F(LoadSink, BootHeaderStopsAtAFailedReset)
{
    port.set_responder({});  // HPACK never answers the strobe
    EXPECT_EQ(boot_header(TASK_BOOT, 0x809F40, nullptr, "x"), EXTMSG_FAIL);
    EXPECT_TRUE(port.data_writes().empty());
}

TEST_F(LoadSink, HexBootHeaderLines)
{
    {
        kbx::names::FilePtr out(std::fopen("h.hex", "w"));
        ASSERT_TRUE(out);
        EXPECT_EQ(boot_header(TASK_TO_HEX, 0x809900, out.get(), "Dummy Section Size"), NO_ERR);
    }
    EXPECT_EQ(read_text("h.hex"), "0x00000008  Bus Width\n"
                                  "0x000010f8  Bus Control ws=7\n"
                                  "0x00000001  Dummy Section Size\n"
                                  "0x00809900  Dummy Start Address\n"
                                  "0x00000000  Dummy Data\n");
    EXPECT_TRUE(port.log().empty());
}

}  // namespace
