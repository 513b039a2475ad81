# Info.json: the application's information dictionary, written at build time
# (so the source revision follows every commit) into the build folder and
# embedded in a program as the resource ":/Info.json" by kestrin_embed_info.

set(KESTRIN_BUILD_NUMBER "1" CACHE STRING "Build number written as CFBundleVersion in Info.json")
set(KESTRIN_UPDATE_CHANNEL "off" CACHE STRING "Update channel written to Info.json: off, test or production")
set(KESTRIN_UPDATE_FEED_URL "" CACHE STRING "Update feed address written to Info.json")
set(KESTRIN_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key of update feeds, written to Info.json")
set(KESTRIN_INFO_JSON "${PROJECT_BINARY_DIR}/Info.json")

# A build sealed with the per-build throwaway key is a local signing test.
if(KESTRIN_SEAL_KEY)
  set(_kestrin_local_signing_test 0)
else()
  set(_kestrin_local_signing_test 1)
endif()

add_custom_target(kestrin_info_json ALL
  COMMAND "${CMAKE_COMMAND}"
          "-DOUTPUT=${KESTRIN_INFO_JSON}"
          "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DVERSION=${PROJECT_VERSION}"
          "-DBUILD_NUMBER=${KESTRIN_BUILD_NUMBER}"
          "-DUPDATE_CHANNEL=${KESTRIN_UPDATE_CHANNEL}"
          "-DUPDATE_FEED_URL=${KESTRIN_UPDATE_FEED_URL}"
          "-DUPDATE_PUBLIC_KEY=${KESTRIN_UPDATE_PUBLIC_KEY}"
          "-DLOCAL_SIGNING_TEST=${_kestrin_local_signing_test}"
          -P "${CMAKE_CURRENT_LIST_DIR}/WriteInfo.cmake"
  BYPRODUCTS "${KESTRIN_INFO_JSON}"
  COMMENT "Info.json"
  VERBATIM)

# Embeds Info.json into `target` as ":/Info.json".
function(kestrin_embed_info target)
  add_dependencies(${target} kestrin_info_json)
  qt_add_resources(${target} "kestrin_info_${target}"
    PREFIX "/"
    BASE "${PROJECT_BINARY_DIR}"
    FILES "${KESTRIN_INFO_JSON}")
endfunction()
