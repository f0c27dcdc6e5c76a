#include "kbx/image_search.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "kbxhost.h"

namespace kbx {

namespace {

namespace fs = std::filesystem;

constexpr const char *kKernel = "V7X.KBX";
constexpr const char *kScope = "KBXTRM.KBX";
constexpr std::string_view kFormatLine = ">>>> KBX3A V7x";
constexpr std::string_view kStandInMark = "SIMBOARD";

// The loader refuses longer names (FILE_NAME_TOO_LONG).
constexpr std::size_t kLongestName = 115;

// Roles are shown in notes and help, and also steer the code: find_image gives a bare name for
// kCurrent, and the help text skips the two roles it has already written out.
constexpr const char *kCurrent = "current folder";
constexpr const char *kEnvironment = "KBX_IMAGE_DIR";
constexpr const char *kInstalled = "installed data";
constexpr const char *kBeside = "beside the program";

bool is_regular(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const std::string &path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter too: toupper is undefined for a negative char.
bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The file's name in `folder` as it is spelt there, or "" when it is not
// there; of names that differ only in case the first in order, as the loader takes it.
std::string entry_in(const std::string &folder, const std::string &name)
{
    if (is_regular(fs::path(folder) / name)) return name;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    std::vector<std::string> matches;
    // A read error ends the scan, but matches gathered before it still count.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string entry = it->path().filename().string();
        if (equal_ignoring_case(entry, name) && is_regular(it->path())) matches.push_back(std::move(entry));
    }
    if (matches.empty()) return {};
    // Plain byte order, so capitals sort first: of "V7X.kbx" and "v7x.KBX" the former is taken.
    return *std::min_element(matches.begin(), matches.end());
}

// The image's path as the library gets it: absolute, unless that is too long
// for the loader and the way from the current folder is shorter.
std::string name_for_library(const fs::path &path)
{
    std::string name = path.string();
    if (name.size() <= kLongestName) return name;
    std::error_code ec;
    const std::string relative = fs::proximate(path, ec).string();
    // With a path of 130 characters and a current folder that is its first 100, the relative form
    // has 29. The result can still exceed kLongestName; it is only sure to be no longer than the
    // absolute path.
    return !ec && !relative.empty() && relative.size() < name.size() ? relative : name;
}

// Empty when the link cannot be read, which image_folders treats as an unknown location. The link
// names the real executable, so starting through a symlink still gives the folder of the program
// itself.
fs::path program_folder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

bool same_folder(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    return !a.empty() && fs::equivalent(a, b, ec);
}

// Keeps the order of calls as the search order, and the first role given to a folder stays. Paths
// are compared as normalized text: "/opt/kbx/bin/../share/" becomes "/opt/kbx/share". The size
// test keeps the root "/" from becoming empty.
void add(std::vector<ImageFolder> &folders, const fs::path &path, const char *role)
{
    std::string normal = path.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    for (const ImageFolder &f : folders)
        if (f.path == normal) return;  // the same folder twice is searched once
    folders.push_back({std::move(normal), role});
}

}  // namespace

std::vector<ImageFolder> image_folders()
{
    std::vector<ImageFolder> folders;
    std::error_code ec;
    add(folders, fs::current_path(ec), kCurrent);
    // An empty variable counts as unset. A relative one is taken from the current folder.
    if (const char *dir = std::getenv("KBX_IMAGE_DIR"); dir && *dir) add(folders, fs::absolute(dir, ec), kEnvironment);
    const fs::path program = program_folder();
    const bool build_tree = same_folder(program, KBX_BUILD_BIN_DIR);
    // an installed program finds the data of its own installation, wherever
    // it was installed, and no other; one in the build tree, the data of the
    // prefix it is configured for
    if (!build_tree && !program.empty()) add(folders, program / KBX_BIN_TO_DATA_DIR, kInstalled);
    // Also the fallback when the program's own folder is unknown.
    if (build_tree || program.empty()) add(folders, KBX_INSTALL_DATA_DIR, kInstalled);
    if (build_tree) add(folders, program, kBeside);
    return folders;
}

std::string ImageLookup::not_found_note() const
{
    std::string note = name + " is in none of the folders searched: ";
    bool environment = false;
    for (size_t i = 0; i < searched.size(); ++i) {
        const ImageFolder &f = searched[i];
        note += (i ? ", " : "") + f.path + " (" + f.role + (is_folder(f.path) ? "" : ", no such folder") + ")";
        environment = environment || f.role == kEnvironment;
    }
    if (!environment) note += "; KBX_IMAGE_DIR may name one more";
    return note;
}

ImageLookup find_image(const std::string &name, const std::vector<ImageFolder> &folders)
{
    ImageLookup lookup{name, {}, folders};
    for (const ImageFolder &f : folders) {
        const std::string entry = entry_in(f.path, name);
        if (entry.empty()) continue;
        // A bare name has no slash, and kernel_setting relies on that to recognise the current
        // folder.
        lookup.path = f.role == kCurrent ? entry : name_for_library(fs::path(f.path) / entry);
        break;
    }
    return lookup;
}

ImageLookup find_image(const std::string &name) { return find_image(name, image_folders()); }

bool is_stand_in(const std::string &path)
{
    // a FIFO's open would wait for a writer: the loader refuses it, not this look
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) return false;
    return first.compare(0, kFormatLine.size(), kFormatLine) == 0 && first.find(kStandInMark) != std::string::npos;
}

// An empty result means no objection. The board is tested first, so the file is opened only for
// the real port.
std::string stand_in_refusal(const std::string &path, BoardKind board)
{
    if (board != BoardKind::real_port || !is_stand_in(path)) return {};
    return path + " is the simulated board's stand-in (" + std::string(kStandInMark) +
           " on its first line) and would crash a real board; real hardware needs the kit's own " + kKernel + " and " +
           kScope + ": put them in the current folder or in the folder KBX_IMAGE_DIR names";
}

// Null both for a kernel in the current folder and for one not found. Otherwise the pointer
// belongs to this plan and lasts only while the plan lives unchanged.
const char *ImagePlan::kernel_setting() const
{
    return kernel.path.find('/') != std::string::npos ? kernel.path.c_str() : nullptr;
}

const char *ImagePlan::scope_image() const { return scope.path.c_str(); }

std::string ImagePlan::missing_note() const
{
    std::string note;
    if (!kernel.found()) note += kernel.not_found_note();
    if (scope_looked_for && !scope.found()) note += (note.empty() ? "" : "\n") + scope.not_found_note();
    return note;
}

ImagePlan plan_kernel_image(BoardKind board) { return plan_kernel_image(board, image_folders()); }

ImagePlan plan_images(BoardKind board) { return plan_images(board, image_folders()); }

ImagePlan plan_kernel_image(BoardKind board, const std::vector<ImageFolder> &folders)
{
    ImagePlan plan;
    plan.kernel = find_image(kKernel, folders);
    // one found nowhere is for the library to report, in its own words
    if (plan.kernel.found()) plan.refusal = stand_in_refusal(plan.kernel.path, board);
    return plan;
}

ImagePlan plan_images(BoardKind board, const std::vector<ImageFolder> &folders)
{
    ImagePlan plan = plan_kernel_image(board, folders);
    if (!plan.ok()) return plan;
    // Set before the search, so that missing_note reports the scope image only when it was really
    // looked for.
    plan.scope_looked_for = true;
    plan.scope = find_image(kScope, folders);
    if (plan.scope.found()) plan.refusal = stand_in_refusal(plan.scope.path, board);
    return plan;
}

std::string image_search_help()
{
    std::string help = std::string("Images: ") + kKernel + " (the kernel) and " + kScope +
                       " (the scope program) are taken\nfrom the first of these folders that holds them:\n"
                       "  the current folder\n";
    // The variable is read here as well as in image_folders, so that its line appears even when it
    // is unset.
    const char *dir = std::getenv("KBX_IMAGE_DIR");
    help += "  $KBX_IMAGE_DIR" + (dir && *dir ? std::string(" (now ") + dir + ")" : std::string(" (not set)")) + "\n";
    for (const ImageFolder &f : image_folders())
        if (f.role != kCurrent && f.role != kEnvironment) help += "  " + f.path + " (" + f.role + ")\n";
    help += "With --board parport the simulated board's stand-ins (SIMBOARD on their first\n"
            "line) are refused: real hardware needs the kit's own images.";
    return help;
}

}  // namespace kbx
