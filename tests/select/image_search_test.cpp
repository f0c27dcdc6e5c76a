// Where the programs find their images, and the stand-in check that keeps
// the simulated board's images off a real board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kbx/image_search.h"
#include "kbxhost.h"
#include "support/installed_board.h"
#include "support/scratch_dir.h"

namespace kbx {
namespace {

namespace fs = std::filesystem;

const std::string kImages = KBX_IMAGES_DIR;

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as empty text.
std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// return. A file already there is replaced.
void write_text(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Whether the search's `path` is `expected`: the same file under its own
// spelling; a bare name only when the expected one is bare; none for none.
bool names(const std::string &path, const fs::path &expected)
{
    // A bare name has to match letter for letter, so a path that leads to the same file through a
    // folder fails, and so does another case.
    if (expected.empty() || !expected.has_parent_path()) return path == expected.string();
    std::error_code ec;
    // The file name is compared as text to pin its spelling, while equivalent() lets a relative
    // and an absolute path to one file agree. With the error code, a missing file gives false
    // instead of an exception.
    return fs::path(path).filename() == expected.filename() && fs::equivalent(path, expected, ec);
}

// The shipped image with its first line replaced, as the kit's own would look to the check.
void write_kit_image(const fs::path &path, const std::string &name)
{
    const std::string text = read_text(kImages + "/" + name);
    write_text(path, ">>>> KBX3A V7x   the kit's own image\n" + text.substr(text.find('\n') + 1));
}

// Gives each test a scratch folder as its current folder, no KBX_IMAGE_DIR and a library in its
// initial state, and puts the environment back afterwards.
class ImageSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        kbx_reset_state();
        // Copied into a string before unsetenv, since the pointer from getenv need not stay valid
        // once the variable changes.
        if (const char *dir = std::getenv("KBX_IMAGE_DIR")) saved_env_ = dir;
        unsetenv("KBX_IMAGE_DIR");
    }
    void TearDown() override
    {
        // The boards and port tables of the tests are locals, already gone when this runs, so the
        // library must not keep a port from them.
        kbx_set_port_io(nullptr);
        kbx_reset_state();
        // An empty string stands for "was not set". A variable that was set but empty comes back
        // unset, which the folder search treats the same way.
        if (saved_env_.empty())
            unsetenv("KBX_IMAGE_DIR");
        else
            setenv("KBX_IMAGE_DIR", saved_env_.c_str(), 1);
    }

    fs::path folder(const std::string &name)
    {
        const fs::path p = dir_.path() / name;
        fs::create_directories(p);
        return p;
    }

    // Built before SetUp and removed after TearDown. Bare file names in the tests land in this
    // folder.
    test::ScratchDir dir_;
    std::string saved_env_;
};

TEST_F(ImageSearch, FoldersComeInOrderCurrentEnvironmentInstalledBesideTheProgram)
{
    folder("kit");
    setenv("KBX_IMAGE_DIR", "kit", 1);  // relative to the current folder
    const std::vector<ImageFolder> folders = image_folders();
    // Stops here if the list is short, before the indexing below. More than four folders are
    // allowed, so the last one is reached with back().
    ASSERT_GE(folders.size(), 4u);
    EXPECT_EQ(folders[0].path, dir_.path().string());
    EXPECT_EQ(folders[0].role, "current folder");
    // The relative "kit" must come back as a full path.
    EXPECT_EQ(folders[1].path, (dir_.path() / "kit").string());
    EXPECT_EQ(folders[1].role, "KBX_IMAGE_DIR");
    EXPECT_EQ(folders[2].role, "installed data");
    EXPECT_NE(folders[2].path.find("tramik"), std::string::npos) << folders[2].path;
    // the test program runs from the build tree's bin folder, as the programs do there
    EXPECT_EQ(folders.back().role, "beside the program");
    // /proc/self/exe is Linux's link to the running program, which ties this check to that system.
    EXPECT_EQ(folders.back().path, fs::read_symlink("/proc/self/exe").parent_path().string());

    unsetenv("KBX_IMAGE_DIR");
    // Without the variable the installed data moves up from index 2 to 1.
    EXPECT_EQ(image_folders()[1].role, "installed data") << "an unset KBX_IMAGE_DIR adds no folder";
    setenv("KBX_IMAGE_DIR", "", 1);
    EXPECT_EQ(image_folders()[1].role, "installed data") << "nor does an empty one";
}

TEST_F(ImageSearch, TheFirstFolderThatHoldsTheImageWins)
{
    const fs::path cwd = dir_.path(), env = folder("env"), beside = folder("beside");
    const std::vector<ImageFolder> folders = {
        {cwd.string(), "current folder"}, {env.string(), "KBX_IMAGE_DIR"}, {beside.string(), "beside the program"}};
    const struct {
        const char *what;
        std::vector<fs::path> files;  // created before the search
        fs::path expected;  // empty for none
    } cases[] = {
        {"current folder first, by its bare name", {cwd / "V7X.KBX", env / "V7X.KBX"}, "V7X.KBX"},
        {"KBX_IMAGE_DIR before the program's folder", {env / "V7X.KBX", beside / "V7X.KBX"}, env / "V7X.KBX"},
        {"the last folder", {beside / "V7X.KBX"}, beside / "V7X.KBX"},
        {"a name in another case, as the loader matches it", {env / "v7x.kbx"}, env / "v7x.kbx"},
        {"a bare name also in another case", {cwd / "v7x.KBX"}, "v7x.KBX"},
        {"a folder of that name is no image", {}, ""},
    };
    for (const auto &c : cases) {
        // Every spelling is removed from every folder, because a file left by the case before
        // could be found first. remove_all also takes away a folder of that name.
        for (const fs::path &f : {cwd, env, beside})
            for (const char *name : {"V7X.KBX", "v7x.kbx", "v7x.KBX"}) fs::remove_all(f / name);
        for (const fs::path &f : c.files) write_text(f, "image\n");
        // Only the last case lists no files: it puts a folder named V7X.KBX where the image would
        // be, and the search must pass over it.
        if (c.files.empty()) fs::create_directory(cwd / "V7X.KBX");
        const ImageLookup found = find_image("V7X.KBX", folders);
        EXPECT_TRUE(names(found.path, c.expected)) << c.what << ": " << found.path;
        EXPECT_EQ(found.found(), !c.expected.empty()) << c.what;
        // All three folders are reported as searched even when the first one had the image.
        EXPECT_EQ(found.searched.size(), 3u) << c.what;
    }
}

TEST_F(ImageSearch, AnImageFoundNowhereNamesEveryFolderSearched)
{
    const fs::path cwd = dir_.path(), gone = dir_.path() / "gone";
    // The folder "gone" is never created, so the note has to tell a missing folder from one that
    // merely lacks the image.
    ImageLookup found = find_image("KBXTRM.KBX", {{cwd.string(), "current folder"}, {gone.string(), "KBX_IMAGE_DIR"}});
    ASSERT_FALSE(found.found());
    EXPECT_EQ(found.not_found_note(), "KBXTRM.KBX is in none of the folders searched: " + cwd.string() +
                                          " (current folder), " + gone.string() + " (KBX_IMAGE_DIR, no such folder)");

    found = find_image("KBXTRM.KBX", {{cwd.string(), "current folder"}});
    // The hint about KBX_IMAGE_DIR appears only when no searched folder came from it, as the note
    // above shows.
    EXPECT_EQ(found.not_found_note(), "KBXTRM.KBX is in none of the folders searched: " + cwd.string() +
                                          " (current folder); KBX_IMAGE_DIR may name one more");
}

TEST_F(ImageSearch, BoardKindFromTheBoardText)
{
    const struct {
        const char *spec;
        std::optional<BoardKind> kind;
    } cases[] = {
        {"parport", BoardKind::real_port},
        {"parport:/dev/parport1", BoardKind::real_port},
        {"none", BoardKind::none},
        {"sim", BoardKind::sim},
        {"sim:state=kernel", BoardKind::sim},
        {"parports", std::nullopt},
        {"", std::nullopt},
    };
    // The word must end the text or be followed by a colon: "parport:/dev/parport1" is a port,
    // while "parports" is no kind at all.
    for (const auto &c : cases) EXPECT_EQ(BoardOption::kind_of(c.spec), c.kind) << c.spec;
}

TEST_F(ImageSearch, StandInsAreRefusedOnARealPortOnly)
{
    // The mark counts only in a first line that begins as the format's does. Each of these three
    // files varies one part of that rule.
    write_text("marked.KBX", ">>>> KBX3A V7x   a test image [SIMBOARD stand-in]\n>>>> END KBX\n");
    write_text("later.KBX", ">>>> KBX3A V7x   a test image\n; SIMBOARD\n>>>> END KBX\n");
    write_text("other.KBX", "SIMBOARD >>>> KBX3A V7x\n");
    write_kit_image("kit.KBX", "V7X.KBX");
    const struct {
        std::string path;
        bool stand_in;
    } images[] = {
        {kImages + "/V7X.KBX", true},
        {kImages + "/KBXTRM.KBX", true},
        {kImages + "/FIRDEMO.KBX", true},
        {"marked.KBX", true},
        {"later.KBX", false},  // only the first line counts
        {"other.KBX", false},  // not the format's first line
        {"kit.KBX", false},
        {"missing.KBX", false},
    };
    for (const auto &image : images) {
        EXPECT_EQ(is_stand_in(image.path), image.stand_in) << image.path;
        EXPECT_EQ(stand_in_refusal(image.path, BoardKind::sim), "") << image.path;
        EXPECT_EQ(stand_in_refusal(image.path, BoardKind::none), "") << image.path;
        const std::string refusal = stand_in_refusal(image.path, BoardKind::real_port);
        EXPECT_EQ(refusal.empty(), !image.stand_in) << image.path;
        if (!image.stand_in) continue;
        // rfind with position 0 can match only at the start, so this asks whether the refusal
        // begins with the image's path.
        EXPECT_EQ(refusal.rfind(image.path + " is the simulated board's stand-in", 0), 0u) << refusal;
        EXPECT_NE(refusal.find("real hardware needs the kit's own V7X.KBX and KBXTRM.KBX: put them in the current "
                               "folder or in the folder KBX_IMAGE_DIR names"),
                  std::string::npos)
            << refusal;
    }
}

// The search and bring-up together: a kernel in KBX_IMAGE_DIR boots from
// there, and the scope image found there is the one to load. The folder's
// path is longer than the loader takes a name: the way from the current
// folder is given instead.
TEST_F(ImageSearch, ImagesElsewhereArePassedToTheLibrary)
{
    const fs::path kit = folder("kit-" + std::string(96, 'k'));
    for (const char *name : {"V7X.KBX", "KBXTRM.KBX"}) fs::copy_file(kImages + "/" + name, kit / name);
    // Makes sure the full path really is past the limit, or the test would prove nothing. The
    // folder's name has 100 characters, and with separators and file name it comes to 109 before
    // the scratch folder's own path is added.
    ASSERT_GT((kit / "V7X.KBX").string().size(), 115u);
    setenv("KBX_IMAGE_DIR", kit.c_str(), 1);
    const ImagePlan plan = plan_images(BoardKind::sim);
    ASSERT_TRUE(plan.ok()) << plan.refusal;
    ASSERT_NE(plan.kernel_setting(), nullptr);
    EXPECT_TRUE(names(plan.kernel_setting(), kit / "V7X.KBX")) << plan.kernel_setting();
    EXPECT_TRUE(names(plan.scope_image(), kit / "KBXTRM.KBX")) << plan.scope_image();
    // The shorter way from the current folder must fit into the same 115 characters the full path
    // exceeded.
    EXPECT_LE(std::string(plan.scope_image()).size(), 115u);
    EXPECT_EQ(plan.missing_note(), "");

    kbx_port_io io{};
    const auto board = test::install_board("state=boot", io);
    // Set before Init_Communication, which reads the kernel by this name to boot the board; the
    // scope image can be loaded only after that has succeeded.
    KBX_KERNEL_IMAGE = plan.kernel_setting();
    EXPECT_EQ(Init_Communication(10000), NO_ERR) << EXTMSG;
    EXPECT_EQ(Load_File(plan.scope_image(), TASK_LOAD), NO_ERR);
}

// In the current folder the library's default stays, so bring-up is what it
// was without a search: the kernel leaves no side file.
TEST_F(ImageSearch, AKernelInTheCurrentFolderKeepsTheLibrarysDefault)
{
    fs::copy_file(kImages + "/V7X.KBX", "V7X.KBX");
    // Plans the kernel alone, so the absence of a scope image from this folder does not matter.
    const ImagePlan plan = plan_kernel_image(BoardKind::sim);
    ASSERT_TRUE(plan.ok()) << plan.refusal;
    EXPECT_EQ(plan.kernel_setting(), nullptr) << "the library's default";
    KBX_KERNEL_IMAGE = plan.kernel_setting();
    kbx_port_io io{};
    const auto board = test::install_board("state=kernel", io);
    EXPECT_EQ(Init_Communication(10000), NO_ERR) << EXTMSG;
    EXPECT_FALSE(fs::exists("DASMFILE.FIL"));
}

TEST_F(ImageSearch, OnARealPortAStandInStopsTheStartBeforeTheBoard)
{
    const fs::path kit = folder("kit");
    fs::copy_file(kImages + "/V7X.KBX", kit / "V7X.KBX");
    fs::copy_file(kImages + "/KBXTRM.KBX", kit / "KBXTRM.KBX");
    setenv("KBX_IMAGE_DIR", kit.c_str(), 1);
    ImagePlan plan = plan_kernel_image(BoardKind::real_port);
    EXPECT_FALSE(plan.ok());
    EXPECT_NE(plan.refusal.find("V7X.KBX is the simulated board's stand-in"), std::string::npos) << plan.refusal;
    // The same folder is accepted for the simulated board, which shows that the refusal comes from
    // the kind of board and not from the search.
    EXPECT_TRUE(plan_kernel_image(BoardKind::sim).ok());

    // the kit's own kernel in the current folder, the scope image still the stand-in
    write_kit_image("V7X.KBX", "V7X.KBX");
    EXPECT_TRUE(plan_kernel_image(BoardKind::real_port).ok());
    plan = plan_images(BoardKind::real_port);
    EXPECT_FALSE(plan.ok());
    EXPECT_NE(plan.refusal.find("KBXTRM.KBX is the simulated board's stand-in"), std::string::npos) << plan.refusal;
}

// The library's setting itself: another name is read and reported as that
// name, and kbx_reset_state gives back the default.
TEST_F(ImageSearch, BringUpReadsTheKernelTheSettingNames)
{
    // No board is installed in this test: the missing kernel file alone has to decide the failure
    // and its message.
    KBX_KERNEL_IMAGE = "gone/V7X.KBX";
    EXPECT_EQ(Init_Communication(10000), EXTMSG_FAIL);
    EXPECT_STREQ(Error_Strg(EXTMSG_FAIL), "A copy of the V7X KBX communications kernel needs to be at gone/V7X.KBX");
    kbx_reset_state();
    EXPECT_STREQ(KBX_KERNEL_IMAGE, "V7X.KBX");
    EXPECT_EQ(Init_Communication(10000), EXTMSG_FAIL);
    EXPECT_STREQ(Error_Strg(EXTMSG_FAIL),
                 "A copy of the V7X KBX communications kernel V7X.KBX needs to bein the current directory");
    // Must give the same message as the default name, not one with an empty path in it.
    KBX_KERNEL_IMAGE = "";
    EXPECT_EQ(Init_Communication(10000), EXTMSG_FAIL);
    EXPECT_STREQ(Error_Strg(EXTMSG_FAIL),
                 "A copy of the V7X KBX communications kernel V7X.KBX needs to bein the current directory")
        << "an empty setting is the default";
}

}  // namespace
}  // namespace kbx
