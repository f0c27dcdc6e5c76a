// What the layers above the loader may use besides the public header.
#pragma once

#include "kbx/loader.h"

namespace kbx::loader {

// The resident kernel's image; the dispatcher writes no side file for it.
constexpr const char *k_kernel_image = "V7X.KBX";

// Load_File for the kernel's image, which bring-up may take from any folder
// (KBX_KERNEL_IMAGE): it leaves the side file's record of the last program
// as it is, as Load_File does for the bare kernel name.
MSGS load_kernel_file(const char *name, TASK task);

// Whether a file of that name exists as the loader would open it: the name
// as given, or its file-name part matched case-insensitively in its folder.
bool file_exists(const char *name);

// The symbol table, the readers' and the writer's state as at program load.
void reset_state();

}  // namespace kbx::loader
