// A clean library on a simulated board, with the reporting seam recorded,
// and the host's kernel commands read back from the board's access log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kbx/sim_board.h"
#include "kbxhost.h"
#include "kbx/scope_core.h"
#include "support/installed_board.h"
#include "support/scratch_dir.h"

namespace kbx::test {

struct Report {
    MSGS status;
    std::string text;
};

class ScopeSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_scope_state();
        set_reporter(&ScopeSession::record, this);
    }
    void TearDown() override
    {
        set_reporter(nullptr, nullptr);
        reset_scope_state();
    }

    sim::Board &make_board(const std::string &settings)
    {
        board_ = install_board(settings, io_);
        board_->set_log(true);
        return *board_;
    }
    sim::Board &board() { return *board_; }

    // The kernel and scope images in a folder of this test's own, entered
    // (again fresh on a second call).
    void use_images()
    {
        if (!scratch_) scratch_ = std::make_unique<ScratchDir>();
        for (const char *name : {"V7X.KBX", "KBXTRM.KBX"})
            std::filesystem::copy_file(std::filesystem::path(KBX_IMAGES_DIR) / name, name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    std::vector<Report> reports;

private:
    static void record(void *self, MSGS status, const char *text)
    {
        static_cast<ScopeSession *>(self)->reports.push_back({status, text});
    }

    std::unique_ptr<ScratchDir> scratch_;
    std::unique_ptr<sim::Board> board_;
    kbx_port_io io_{};
};

// The words the host sent, from the data-register writes of the log: four
// bytes a word, least significant first. A reset (control write 0) starts a
// boot, whose two opening bytes travel alone; `boots` counts them.
struct SentWords {
    std::vector<uint32_t> words;
    int boots = 0;
    size_t boot_at = 0;  // index in words where the last boot stream starts
};

inline SentWords sent_words(const std::vector<sim::LogEntry> &log, uint16_t base = 0x378)
{
    SentWords out;
    uint32_t word = 0;
    int bytes = 0, single = 0;
    for (const auto &e : log) {
        if (!e.write) continue;
        if (e.address == base + 2 && e.value == 0) {
            ++out.boots;
            out.boot_at = out.words.size();
            single = 2;
            bytes = 0;
            word = 0;
        }
        if (e.address != base) continue;
        if (single > 0) {
            --single;
            continue;
        }
        word |= uint32_t{e.value} << (8 * bytes);
        if (++bytes == 4) {
            out.words.push_back(word);
            word = 0;
            bytes = 0;
        }
    }
    return out;
}

// Index of the first word after the boot stream that starts at `at`: the
// bus control word, then sections of size, address and data up to a size 0.
inline size_t after_boot_stream(const std::vector<uint32_t> &words, size_t at)
{
    size_t i = at + 1;
    while (i < words.size() && words[i] != 0) i += 2 + words[i];
    return std::min(i + 1, words.size());
}

// Kernel commands cut out of a run of sent words: a write carries its data
// words, every other command is its header alone.
inline std::vector<std::vector<uint32_t>> commands(const std::vector<uint32_t> &words, size_t from = 0)
{
    std::vector<std::vector<uint32_t>> out;
    for (size_t i = from; i < words.size();) {
        size_t n = 1;
        if (words[i] == 1 || words[i] == 2) n = 4;
        if (words[i] == 1 && i + 1 < words.size()) n += words[i + 1];
        n = std::min(n, words.size() - i);
        out.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(i),
                         words.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
    }
    return out;
}

using Cmd = std::vector<uint32_t>;
inline Cmd read_cmd(uint32_t address, uint32_t count = 1) { return {2, count, address, 1}; }
inline Cmd write_cmd(uint32_t address, std::vector<uint32_t> data)
{
    Cmd c{1, static_cast<uint32_t>(data.size()), address, 1};
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

}  // namespace kbx::test
