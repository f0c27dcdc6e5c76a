// What the layers above the loader may use besides the public header.
#pragma once

namespace kbx::loader {

// The resident kernel's image; the dispatcher writes no side file for it.
constexpr const char *k_kernel_image = "V7X.KBX";

// Whether a file of that name exists as the loader would open it: the name
// as given, or its file-name part matched case-insensitively in its folder.
bool file_exists(const char *name);

// The symbol table, the readers' and the writer's state as at program load.
void reset_state();

}  // namespace kbx::loader
