kestrin_fuzz_target(subtitle_names
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/subtitle_names_fuzz.cpp"
  LIBS kestrin_core Qt6::Core)
