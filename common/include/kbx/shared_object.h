// A function of a shared library opened at run time (dlopen), looked up by
// name into a pointer of its own type: the libraries few runs need are opened
// when first used rather than loaded at every start.
#pragma once

#include <dlfcn.h>

namespace kbx {

// False, and `f` null, when `library` has no `name`.
template <class F> bool bind_function(void *library, const char *name, F &f)
{
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

}  // namespace kbx
