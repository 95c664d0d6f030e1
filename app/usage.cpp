/*
 * Returns the version text, which the build must supply as PKTSIFT_VERSION.
 */
#include "app/usage.hpp"

namespace pkt {

const char* Version()
{
    return PKTSIFT_VERSION;
}

} // namespace pkt
