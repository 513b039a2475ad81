kestrin_fuzz_target(preferences_file
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/preferences_file_fuzz.cpp"
  LIBS kestrin_platform)
