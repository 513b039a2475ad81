// A stand-in for libVLC that defines every function of the player layer's
// import table except the ones the build renames away (see CMakeLists.txt).
#include "Playback/Player/LibVLCImports.h"

#include <cstdlib>

#define libvlc_get_version kestrin_stub_unused_version
#define KESTRIN_STUB_FUNCTION(name) extern "C" __attribute__((visibility("default"))) void name() {}
KESTRIN_LIBVLC_IMPORTS(KESTRIN_STUB_FUNCTION)
#undef libvlc_get_version

extern "C" __attribute__((visibility("default"))) const char* libvlc_get_version()
{
    const char* version = std::getenv("KESTRIN_STUB_VLC_VERSION");
    return version != nullptr ? version : "3.0.99 Stub";
}
