/*
 * Checks the file name rules as pure text on a table of paths, then lays out real files whose
 * names differ from the asked ones in case and checks which file a path resolves to.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loader_internal.h"
#include "loader/loader_files.h"
#include "support/scratch_dir.h"

namespace {

namespace names = kbx::names;

TEST(FileNames, RulesLookAtTheFileNamePartOnly)
{
    const struct {
        const char *path;
        const char *hex;  // replace_extension(path, "hex")
        bool dot;
        const char *upper;
    } cases[] = {
        {"prog.kbx", "prog.hex", true, "PROG.KBX"},
        {"prog", "prog.hex", false, "PROG"},
        {"a.b.kbx", "a.b.hex", true, "A.B.KBX"},  // only the last extension: a.hex is another file
        {"v1.2.KBX", "v1.2.hex", true, "V1.2.KBX"},
        {"../images/prog.kbx", "../images/prog.hex", true, "../images/PROG.KBX"},
        {"dir.v2/prog", "dir.v2/prog.hex", false, "dir.v2/PROG"},
        {"./v7x.kbx", "./v7x.hex", true, "./V7X.KBX"},
        {"prog.", "prog.hex", true, "PROG."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(names::replace_extension(c.path, "hex"), c.hex) << c.path;
        EXPECT_EQ(names::has_dot(c.path), c.dot) << c.path;
        EXPECT_EQ(names::upper_base(c.path), c.upper) << c.path;
    }
    // Case is ignored in the last part alone: Dir against dir already makes two files, and so does
    // one extra character at the end.
    EXPECT_TRUE(names::same_file_ignoring_case("dir/Prog.OUT", "dir/prog.out"));
    EXPECT_FALSE(names::same_file_ignoring_case("Dir/prog.out", "dir/prog.out"));
    EXPECT_FALSE(names::same_file_ignoring_case("prog.out", "prog.outx"));
}

TEST(FileNames, ResolveMatchesCaseOnlyWhenTheExactNameIsMissing)
{
    kbx::test::ScratchDir dir;
    // A folder that matches sub/kbxtrm.kbx.d but for case, so that row fails to resolve only
    // because folders are skipped.
    std::filesystem::create_directories("sub/KBXTRM.KBX.d");
    kbx::test::write_text("sub/KBXTRM.KBX", "x");
    kbx::test::write_text("sub/kbxtrm.out", "x");
    // Second name equal to kbxtrm.out but for case, which takes a file system that tells them
    // apart. Asked for KBXTRM.OUT, both match, and K (0x4B) sorts before k (0x6B), so Kbxtrm.OUT
    // wins.
    kbx::test::write_text("sub/Kbxtrm.OUT", "x");
    const struct {
        const char *path;
        const char *resolved;
        bool exists;
    } cases[] = {
        {"sub/kbxtrm.kbx", "sub/KBXTRM.KBX", true},
        {"sub/KBXTRM.KBX", "sub/KBXTRM.KBX", true},
        {"sub/kbxtrm.out", "sub/kbxtrm.out", true},
        {"sub/KBXTRM.OUT", "sub/Kbxtrm.OUT", true},  // the first of the matches, sorted
        {"SUB/kbxtrm.kbx", "SUB/kbxtrm.kbx", false},  // folders keep their case
        {"sub/kbxtrm.kbx.d", "sub/kbxtrm.kbx.d", false},  // folders are no files
        {"sub/none", "sub/none", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(names::resolve(c.path), c.resolved) << c.path;
        EXPECT_EQ(names::exists(c.path), c.exists) << c.path;
    }
}

}  // namespace
