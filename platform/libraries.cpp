#include "platform/libraries.hpp"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "platform/signals.hpp"

namespace plat {

namespace {

std::atomic<int> g_missingStatus{-1};

[[noreturn]] void EndMissing(const std::string& what)
{
    const int status = g_missingStatus.load();
    // Unset: the status the program ends with when memory runs out.
    EndCannotGoOn(what, status >= 0 ? status : 1);
}

} // namespace

void SetMissingLibraryStatus(int status)
{
    g_missingStatus = status;
}

void* LoadLibraryOrEnd(const char* soname)
{
    // RTLD_LOCAL: its symbols are found through the handle only.
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        EndMissing(std::string("cannot load ") + soname + ": " +
                   (why != nullptr ? why : "unknown error"));
    }
    return lib;
}

void* LibraryFunctionOrEnd(void* library, const char* soname, const char* name)
{
    (void)dlerror();
    void* fn = dlsym(library, name);
    if (fn == nullptr) {
        const char* why = dlerror();
        EndMissing(std::string("cannot load ") + soname + ": " +
                   (why != nullptr ? why : std::string("no ") + name));
    }
    return fn;
}

} // namespace plat
