// Files written whole: the replaced file's mode, and the temporaries that a
// signal leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kbx/output_file.h"
#include "support/scratch_dir.h"

namespace kbx {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool write_whole(const std::string &target, const std::string &text)
{
    OutputFile out;
    std::string error;
    if (!out.open(target, error)) return false;
    std::fputs(text.c_str(), out.get());
    return out.commit(error);
}

std::vector<std::string> entries()
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    return names;
}

// A 0600 file must not come back readable by all; a new one gets what any
// program's new file gets.
TEST(OutputFile, AReplacedFileKeepsItsMode)
{
    const test::ScratchDir dir;
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
        std::ofstream("kept.hex") << "old";
        ASSERT_EQ(chmod("kept.hex", mode), 0);
        ASSERT_TRUE(write_whole("kept.hex", "new"));
        EXPECT_EQ(slurp("kept.hex"), "new");
        EXPECT_EQ(mode_of("kept.hex"), mode) << std::oct << mode;
    }
    const mode_t mask = umask(022);
    ASSERT_TRUE(write_whole("fresh.hex", "new"));
    umask(mask);
    EXPECT_EQ(mode_of("fresh.hex"), 0644u);
}

// The replacement is a file of its own: a hard link to the old one keeps the
// old text (the README says so).
TEST(OutputFile, AHardLinkKeepsTheOldFile)
{
    const test::ScratchDir dir;
    std::ofstream("a.hex") << "old";
    ASSERT_EQ(link("a.hex", "b.hex"), 0);
    ASSERT_TRUE(write_whole("a.hex", "new"));
    EXPECT_EQ(slurp("a.hex"), "new");
    EXPECT_EQ(slurp("b.hex"), "old");
}

// Whatever the name held before, a commit leaves the new text under it and
// nothing else in the folder; a folder under the name is not replaced.
TEST(OutputFile, ACommitLeavesOnlyTheNewFileWhateverTheNameHeld)
{
    const test::ScratchDir dir;
    struct Case {
        const char *held;
        bool replaced;
    };
    for (const Case c : {Case{"nothing", true}, Case{"a file", true}, Case{"an empty file", true},
                         Case{"a symbolic link", true}, Case{"a dangling link", true}, Case{"a folder", false}}) {
        fs::create_directory("d");
        fs::current_path("d");
        const std::string held = c.held;
        if (held == "a file") std::ofstream("t.hex") << "old";
        if (held == "an empty file") std::ofstream("t.hex").close();
        if (held == "a symbolic link") {
            std::ofstream("other") << "other";
            fs::create_symlink("other", "t.hex");
        }
        if (held == "a dangling link") fs::create_symlink("absent", "t.hex");
        if (held == "a folder") fs::create_directory("t.hex");
        std::vector<std::string> expected = entries();
        if (held == "nothing") expected.push_back("t.hex");
        std::sort(expected.begin(), expected.end());

        EXPECT_EQ(write_whole("t.hex", "new"), c.replaced) << held;
        std::vector<std::string> left = entries();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, expected) << held;
        if (c.replaced) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("t.hex"))) << held;
            EXPECT_EQ(slurp("t.hex"), "new") << held;
        } else {
            EXPECT_TRUE(fs::is_directory("t.hex"));
        }
        if (held == "a symbolic link") {
            EXPECT_EQ(slurp("other"), "other");  // the link is replaced, not what it names
        }
        fs::current_path("..");
        fs::remove_all("d");
    }
}

// What a program's handler of SIGTERM or SIGINT does before the signal ends
// it: no temporary of a file being written is left behind.
extern "C" void remove_and_end(int signal_number)
{
    remove_temporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

TEST(OutputFile, ASignalThatEndsTheProgramLeavesNoTemporary)
{
    const test::ScratchDir dir;
    for (const int signal_number : {SIGTERM, SIGINT}) {
        std::ofstream("out.hex") << "older";
        const pid_t child = fork();
        if (child == 0) {
            ::signal(signal_number, remove_and_end);
            OutputFile first, second;
            std::string error;
            if (!first.open("out.hex", error) || !second.open("other.hex", error)) _exit(2);
            std::fputs("a part of it", first.get());
            std::fflush(first.get());
            OutputFile done;  // committed: no longer a temporary
            if (!done.open("done.hex", error) || !done.commit(error)) _exit(2);
            ::raise(signal_number);
            _exit(3);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        std::vector<std::string> left = entries();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"done.hex", "out.hex"})) << "signal " << signal_number;
        EXPECT_EQ(slurp("out.hex"), "older");
        fs::remove("done.hex");
    }
}

}  // namespace
}  // namespace kbx
