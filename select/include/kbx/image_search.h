// Where kbx and tramik find the images they boot and load, V7X.KBX and
// KBXTRM.KBX: the current folder first (as the library alone would), then
// the folder KBX_IMAGE_DIR names, then the installed data folder, then, for
// a program run from the build tree, the folder beside it. The library takes
// a name as it is given; the search is the programs'.
//
// The images in the tree are stand-ins that only the simulated board runs: a
// real board would take them as code and crash. Their first line carries the
// word SIMBOARD, and on a real port the programs refuse them before anything
// reaches the board.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kbx {

struct ImageFolder {
    std::string path;  // absolute
    std::string role;  // "current folder", "KBX_IMAGE_DIR", "installed data", "beside the program"
};

// The folders in the order they are searched, for this process: its working
// directory, its environment and where its program file lies.
std::vector<ImageFolder> image_folders();

struct ImageLookup {
    std::string name;                   // the name looked for
    std::string path;                   // the first hit; empty when no folder holds it
                                        // (absolute, or from the current folder when that
                                        // alone is short enough for the loader)
    std::vector<ImageFolder> searched;  // every folder, in order

    bool found() const { return !path.empty(); }
    // What a program adds to the library's text for an image found nowhere:
    // the folders searched, each with its role.
    std::string not_found_note() const;
};

// The first folder that holds `name`, as written or matched ignoring case as
// the loader matches it. A hit in the current folder is the file's bare name,
// so the library gets what it would have looked up by itself.
ImageLookup find_image(const std::string &name, const std::vector<ImageFolder> &folders);
ImageLookup find_image(const std::string &name);  // in image_folders()

enum class BoardKind : uint8_t { none, sim, real_port };

// From the text of --board (which BoardOption checks; anything but none and
// parport is taken as the simulated board here).
BoardKind board_kind(std::string_view spec);

// A text image whose first line carries SIMBOARD: made for the simulated board.
bool is_stand_in(const std::string &path);

// Empty when the image at `path` may go to the board; else why not (a
// stand-in on a real port) and what real hardware needs instead.
std::string stand_in_refusal(const std::string &path, BoardKind board);

// ---- a program's start: the search and the check together ----
// The state below is the process's; a program starts one board at a time.

// Finds the kernel image and points bring-up at it (KBX_KERNEL_IMAGE). One
// found in the current folder, or nowhere, leaves the library's default, so
// bring-up runs and reports exactly as it would without a search. False,
// with why in `error`, when the board is a real port and the kernel a stand-in.
bool ready_kernel_image(BoardKind board, std::string &error);

// The same for the kernel and then the scope image, both before anything
// is booted or loaded.
bool ready_images(BoardKind board, std::string &error);

// The scope image ready_images found, for Start_Scope: "" before it, and when
// no folder holds the image (Start_Scope's default name then reports the miss).
const char *scope_image();

// After a failed start: one line for each image that the last ready_* call
// found nowhere, with the folders searched; "" when none was missing.
std::string missing_images_note();

// Where images are looked for, for --help.
std::string image_search_help();

}  // namespace kbx
