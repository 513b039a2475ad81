# Third-party dependencies. All are Debian packages (scripts/install-deps)
# except libtorrent, which scripts/build-libtorrent builds with our patch
# into a cache prefix.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system filesystem)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBVLC REQUIRED IMPORTED_TARGET libvlc)
pkg_check_modules(LIBVLCCORE REQUIRED IMPORTED_TARGET vlc-plugin)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Concurrent PrintSupport Test LinguistTools)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)

# libtorrent with our patches: the prefix scripts/build-libtorrent prints for
# the current patches, asked at every configure (quick once it exists), or
# KESTRIN_LIBTORRENT_PREFIX when set. With address and undefined among
# KESTRIN_SANITIZE it is the sanitized build (--sanitize), made with this
# project's compilers.
set(KESTRIN_LIBTORRENT_PREFIX "" CACHE PATH "Prefix of a patched libtorrent build to use instead of scripts/build-libtorrent's")
set(_lt_sanitized OFF)
if(KESTRIN_SANITIZE MATCHES "address" AND KESTRIN_SANITIZE MATCHES "undefined")
  set(_lt_sanitized ON)
endif()
if(KESTRIN_LIBTORRENT_PREFIX)
  set(_lt_prefix "${KESTRIN_LIBTORRENT_PREFIX}")
else()
  if(_lt_sanitized)
    set(_lt_command "${CMAKE_COMMAND}" -E env "CC=${CMAKE_C_COMPILER}" "CXX=${CMAKE_CXX_COMPILER}"
                    "${PROJECT_SOURCE_DIR}/scripts/build-libtorrent" --sanitize)
  else()
    set(_lt_command "${PROJECT_SOURCE_DIR}/scripts/build-libtorrent")
  endif()
  execute_process(
    COMMAND ${_lt_command}
    OUTPUT_VARIABLE _lt_out
    RESULT_VARIABLE _lt_rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _lt_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-libtorrent failed (${_lt_rc})")
  endif()
  string(REGEX REPLACE ".*\n" "" _lt_prefix "${_lt_out}")
endif()
# A sanitized libtorrent needs the sanitizers' runtimes in every program.
if(EXISTS "${_lt_prefix}/.sanitize" AND NOT _lt_sanitized)
  message(FATAL_ERROR "${_lt_prefix} is built with sanitizers: configure with -DKESTRIN_SANITIZE=address,undefined")
endif()
# Always the config of the current prefix, even when another was used before.
set(LibtorrentRasterbar_DIR "${_lt_prefix}/lib/cmake/LibtorrentRasterbar" CACHE PATH "" FORCE)
find_package(LibtorrentRasterbar 2.0.8 EXACT CONFIG REQUIRED
             PATHS "${_lt_prefix}" NO_DEFAULT_PATH)
set(KESTRIN_LIBTORRENT_RESOLVED_PREFIX "${_lt_prefix}")
message(STATUS "libtorrent: ${_lt_prefix}")

if(KESTRIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The release libtorrent is built without assertions; its exported
# Debug-only TORRENT_USE_ASSERTS would change struct layouts in our Debug
# builds. Keep the rest, and the sanitized build's unconditional
# TORRENT_USE_ASSERTS=1 and TORRENT_USE_INVARIANT_CHECKS=1.
get_target_property(_lt_defs LibtorrentRasterbar::torrent-rasterbar INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _lt_defs EXCLUDE REGEX "CONFIG:Debug>:TORRENT_USE_ASSERTS")
set_property(TARGET LibtorrentRasterbar::torrent-rasterbar PROPERTY INTERFACE_COMPILE_DEFINITIONS "${_lt_defs}")
