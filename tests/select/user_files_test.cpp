// What both programs keep for the user, and how they say a failed reset test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kbx/user_files.h"
#include "support/scratch_dir.h"

namespace kbx {
namespace {

namespace fs = std::filesystem;

// The environment as the test found it, put back at its end.
class Environment {
public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the string
    // literals used below do.
    explicit Environment(const char *name) : name_(name)
    {
        // Copied into a string because a later setenv may overwrite what getenv points to.
        if (const char *v = std::getenv(name)) saved_ = v;
    }
    ~Environment()
    {
        // A variable that was set but empty goes back as empty, one that was absent is removed
        // again.
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the same variable a second time, at the end of its own life.
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

private:
    const char *name_;
    std::optional<std::string> saved_;
};

TEST(StateFolder, XdgStateHomeThenTheHomeFoldersLocalState)
{
    // Declared first and so destroyed last: both variables are back before the folder object goes.
    const test::ScratchDir dir;
    const Environment state("XDG_STATE_HOME"), home("HOME");
    const std::string root = dir.path().string();
    setenv("XDG_STATE_HOME", (root + "/xdg").c_str(), 1);
    std::string error;
    EXPECT_EQ(state_folder(error), root + "/xdg/tramik") << error;
    struct stat st {};
    ASSERT_EQ(::stat((root + "/xdg/tramik").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private to the user";

    // An empty or relative value counts as unset, so the lookup falls through to HOME.
    for (const char *unset_like : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", unset_like, 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        EXPECT_EQ(state_folder(error), root + "/home/.local/state/tramik") << unset_like;
    }
    unsetenv("XDG_STATE_HOME");
    // The temporary stream closes at the end of this statement, so a regular file stands where
    // HOME will point and no folder can be made beneath it.
    std::ofstream(root + "/file") << "not a folder\n";
    setenv("HOME", (root + "/file").c_str(), 1);
    EXPECT_EQ(state_folder(error), "");
    // The error names the first level that could not be made, .local, not the whole path down to
    // tramik.
    EXPECT_EQ(error, "cannot make " + root + "/file/.local: Not a directory");
    unsetenv("HOME");
    EXPECT_EQ(state_folder(error), "");
    EXPECT_EQ(error, "neither XDG_STATE_HOME nor HOME names a folder");
}

TEST(ResetReport, EachFailedCheckInTwoLinesAndNothingElse)
{
    const std::string tail = "\r\n\r\nSELECT: 1) LPT1 - 0x378\r\n        H) More help\r\n";
    const struct {
        std::string banner;
        // Built from both banner lines: port 0x378 (LPT1) from the first, the words after >>>>
        // from the second; the menu in tail must not appear.
        std::string first;  // empty: no summary
    } cases[] = {
        {"   TESTING QV7x KBX RESET AT PORT 0x378 (LPT1)\r\n   >>>> HPACK (ERROR pin) did not go high during reset" +
             tail,
         "the board on the printer port at 0x378 (LPT1) failed the reset test: HPACK (ERROR pin) did not go high "
         "during reset"},
        {"   TESTING QV7x KBX RESET AT PORT 0x3bc (LPT3)\r\n   >>>> HPACK toggled low without HPSTB pulse (noisy "
         "cable or bad power?)" +
             tail,
         "the board on the printer port at 0x3bc (LPT3) failed the reset test: HPACK toggled low without HPSTB pulse "
         "(noisy cable or bad power?)"},
        {" RESET/HPSTB/HPACK TEST - PASS\r\n", ""},
        {"Communication error", ""},
    };
    for (const auto &c : cases) {
        const std::string said = reset_failure_summary(c.banner);
        if (c.first.empty()) {
            EXPECT_EQ(said, "") << c.banner;
            continue;
        }
        // Stops here without a newline: npos + 1 wraps to 0, and the whole text would pass for the
        // advice.
        ASSERT_NE(said.find('\n'), std::string::npos) << said;
        EXPECT_EQ(said.substr(0, said.find('\n')), c.first);
        EXPECT_EQ(said.find('\n', said.find('\n') + 1), std::string::npos) << "two lines: " << said;
        const std::string advice = said.substr(said.find('\n') + 1);
        for (const char *word : {"cable", "power", "/dev/parport", "group lp"})
            EXPECT_NE(advice.find(word), std::string::npos) << word << " in: " << advice;
    }
    EXPECT_EQ(without_cr("a\r\nb\r\n"), "a\nb\n");
}

}  // namespace
}  // namespace kbx
