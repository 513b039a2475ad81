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

# libtorrent with our patch. scripts/build-libtorrent is quick when the
# prefix for the current patches already exists.
if(NOT KESTRIN_LIBTORRENT_PREFIX)
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-libtorrent"
    OUTPUT_VARIABLE _lt_out
    RESULT_VARIABLE _lt_rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _lt_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-libtorrent failed (${_lt_rc})")
  endif()
  string(REGEX REPLACE ".*\n" "" _lt_prefix "${_lt_out}")
  set(KESTRIN_LIBTORRENT_PREFIX "${_lt_prefix}" CACHE PATH "Prefix of the patched libtorrent build")
endif()
# Always the config of the current prefix, even when an older one is cached.
set(LibtorrentRasterbar_DIR "${KESTRIN_LIBTORRENT_PREFIX}/lib/cmake/LibtorrentRasterbar" CACHE PATH "" FORCE)
find_package(LibtorrentRasterbar 2.0.8 EXACT CONFIG REQUIRED
             PATHS "${KESTRIN_LIBTORRENT_PREFIX}" NO_DEFAULT_PATH)
message(STATUS "libtorrent: ${KESTRIN_LIBTORRENT_PREFIX}")

if(KESTRIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRIN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# libtorrent is built in Release; its exported Debug-only TORRENT_USE_ASSERTS
# would change struct layouts in our Debug builds. Keep the rest.
get_target_property(_lt_defs LibtorrentRasterbar::torrent-rasterbar INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _lt_defs EXCLUDE REGEX "TORRENT_USE_ASSERTS")
set_property(TARGET LibtorrentRasterbar::torrent-rasterbar PROPERTY INTERFACE_COMPILE_DEFINITIONS "${_lt_defs}")
