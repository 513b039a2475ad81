kestrin_fuzz_target(license_manifest
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/license_manifest_fuzz.cpp"
  LIBS kestrin_core Qt6::Core)
