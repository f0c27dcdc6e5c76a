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

#include "kbx/board_option.h"

namespace kbx {

struct ImageFolder {
    std::string path;  // absolute
    std::string role;  // "current folder", "KBX_IMAGE_DIR", "installed data", "beside the program"
};

// The folders in the order they are searched, for this process: its working
// directory, its environment and where its program file lies.
std::vector<ImageFolder> image_folders();

struct ImageLookup {
    std::string name;  // the name looked for
    std::string path;  // the first hit; empty when no folder holds it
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

// A text image whose first line carries SIMBOARD: made for the simulated board.
bool is_stand_in(const std::string &path);

// Empty when the image at `path` may go to the board; else why not (a
// stand-in on a real port) and what real hardware needs instead.
std::string stand_in_refusal(const std::string &path, BoardKind board);

// ---- a program's start: what the search found, as a value ----
struct ImagePlan {
    ImageLookup kernel;
    bool scope_looked_for = false;
    ImageLookup scope;
    std::string refusal;  // not empty: a stand-in on a real port, and nothing may be booted

    bool ok() const { return refusal.empty(); }
    // For KBX_KERNEL_IMAGE: the kernel found in another folder; nullptr when
    // it lies in the current folder or nowhere, so that bring-up runs and
    // reports exactly as it would without a search. Valid while the plan is.
    const char *kernel_setting() const;
    // For Start_Scope: the scope image found; "" when none was (Start_Scope's
    // default name then reports the miss).
    const char *scope_image() const;
    // After a failed start: a line for each image found nowhere, with the
    // folders searched; "" when none was missing.
    std::string missing_note() const;
};

// The kernel image alone, which every kernel command needs; or the kernel
// and then the scope image, both checked before anything is booted or loaded.
ImagePlan plan_kernel_image(BoardKind board);
ImagePlan plan_images(BoardKind board);
// The same in the folders given, in their order.
ImagePlan plan_kernel_image(BoardKind board, const std::vector<ImageFolder> &folders);
ImagePlan plan_images(BoardKind board, const std::vector<ImageFolder> &folders);

// Where images are looked for, for --help.
std::string image_search_help();

}  // namespace kbx
