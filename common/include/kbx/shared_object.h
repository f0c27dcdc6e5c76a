// A function of a shared library opened at run time (dlopen), looked up by
// name into a pointer of its own type: the libraries few runs need are opened
// when first used rather than loaded at every start.
#pragma once

#include <dlfcn.h>

#include <string>

namespace kbx {

// Opens `soname` as the loader finds it, for the life of the process. Null,
// with the loader's reason in `why`, when it cannot.
inline void *open_library(const char *soname, std::string &why)
{
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = ::dlerror();
        why = reason ? reason : std::string(soname) + " cannot be loaded";
    }
    return library;
}

// False, and `f` null, when `library` has no `name`.
template <class F> bool bind_function(void *library, const char *name, F &f)
{
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

}  // namespace kbx
