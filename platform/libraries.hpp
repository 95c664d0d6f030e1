// Shared libraries loaded when first needed, so that a run that never
// needs one does not pay for loading and relocating it at its start.
#pragma once

namespace plat {

// The status a run ends with when a library it needs cannot be loaded
// (LoadLibraryOrEnd); 1 until it is set.
void SetMissingLibraryStatus(int status);

// The library named `soname`, loaded on the first call (a later one finds
// it loaded). When it cannot be
// loaded, the run ends as EndCannotGoOn ends it, with the line "PROGRAM:
// cannot load SONAME: WHY" and the status SetMissingLibraryStatus gave.
void* LoadLibraryOrEnd(const char* soname);

// The function `name` of a library LoadLibraryOrEnd gave; a library that
// lacks it ends the run the same way.
void* LibraryFunctionOrEnd(void* library, const char* soname, const char* name);

} // namespace plat

// One forwarding definition of the function `name` of the library `soname`,
// loaded when first needed (LoadLibraryOrEnd): `params` as declared, `args`
// their names. The function is looked up once.
#define PKTSIFT_FORWARD(soname, ret, name, params, args)                                           \
    ret name params                                                                                \
    {                                                                                              \
        static const auto forward = reinterpret_cast<decltype(&name)>(                             \
            plat::LibraryFunctionOrEnd(plat::LoadLibraryOrEnd(soname), soname, #name));            \
        return forward args;                                                                       \
    }
