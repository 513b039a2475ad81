# The licence directory: generated at build time from Resources/Licenses and
# the installed Debian packages (cmake/GenerateLicenses.cmake), staged at
# <build>/share/kestrin/Licenses so that a program in <build>/bin finds it as
# the installed one does, and installed to share/kestrin/Licenses.
set(KESTRIN_LICENSES_DIR "${PROJECT_BINARY_DIR}/share/kestrin/Licenses")
set(_licenses_source "${PROJECT_SOURCE_DIR}/Resources/Licenses")
file(GLOB _licenses_inputs CONFIGURE_DEPENDS "${_licenses_source}/*")
set(_licenses_depends ${_licenses_inputs} "${PROJECT_SOURCE_DIR}/cmake/GenerateLicenses.cmake")
# Versions and copyright texts follow the installed packages.
foreach(_state "/var/lib/dpkg/status" "${KESTRIN_LIBTORRENT_RESOLVED_PREFIX}/share/doc/libtorrent-rasterbar/copyright")
  if(EXISTS "${_state}")
    list(APPEND _licenses_depends "${_state}")
  endif()
endforeach()
add_custom_command(
  OUTPUT "${KESTRIN_LICENSES_DIR}/licenses.json"
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${_licenses_source} -DOUTPUT_DIR=${KESTRIN_LICENSES_DIR}
          -DLIBTORRENT_PREFIX=${KESTRIN_LIBTORRENT_RESOLVED_PREFIX} -P "${PROJECT_SOURCE_DIR}/cmake/GenerateLicenses.cmake"
  DEPENDS ${_licenses_depends}
  COMMENT "Generating the licence directory"
  VERBATIM)
add_custom_target(kestrin_licenses ALL DEPENDS "${KESTRIN_LICENSES_DIR}/licenses.json")
install(DIRECTORY "${KESTRIN_LICENSES_DIR}" DESTINATION share/kestrin)
