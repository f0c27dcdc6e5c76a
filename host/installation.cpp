// What the library says of itself: its version, and where it was installed.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kbx/host.h"

namespace {

namespace fs = std::filesystem;

std::string g_image_dir;

// The folder the shared library was loaded from; empty when the library is
// linked into the program (dladdr then names the program).
fs::path library_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&kbx_image_dir), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec);
    return ec ? fs::path() : file.parent_path();
}

}  // namespace

extern "C" const char *kbx_version(void) { return KBX_VERSION_TEXT; }

extern "C" const char *kbx_image_dir(void)
{
    try {
        const fs::path lib = library_folder();
        std::error_code ec;
        fs::path dir;
        if (lib.empty())
            dir = KBX_INSTALL_IMAGE_DIR;
        else if (fs::equivalent(lib, KBX_BUILD_LIB_DIR, ec))
            dir = lib;  // the build tree: the build copies the images beside the library
        else
            dir = (lib / KBX_LIB_TO_IMAGE_DIR).lexically_normal();
        g_image_dir = dir.string();
        if (g_image_dir.size() > 1 && g_image_dir.back() == '/') g_image_dir.pop_back();
    } catch (...) {  // out of memory: the folder the build was configured for
        return KBX_INSTALL_IMAGE_DIR;
    }
    return g_image_dir.c_str();
}
