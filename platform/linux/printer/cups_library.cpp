// dlopen of libcups.so.2 and dlsym of each function, once.
#include "platform/linux/printer/cups_library.h"

#include <dlfcn.h>

#include <string>

namespace {

// Looks up libcups by name at run time: CupsLoad runs LoadOnce a single time, which fills the
// function table behind Cups() or leaves the cause in failure.
CupsLibrary library;
std::string failure;

bool LoadOnce() {
    void* handle = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        failure = error != nullptr ? error : "libcups.so.2 cannot be loaded";
        return false;
    }
#define CUPS_LIBRARY_RESOLVE(name)                                                  \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name));    \
    if (library.name == nullptr) {                                                     \
        failure = "libcups.so.2 has no " #name;                                        \
        return false;                                                                  \
    }
    CUPS_LIBRARY_FUNCTIONS(CUPS_LIBRARY_RESOLVE)
#undef CUPS_LIBRARY_RESOLVE
    return true;
}

}  // namespace

bool CupsLoad(std::string& reason) {
    // The first call's result is kept, so a failed load is not tried again and later calls give
    // the same reason.
    static const bool ok = LoadOnce();
    if (!ok) reason = failure;
    return ok;
}

const CupsLibrary& Cups() { return library; }
