kestrin_fuzz_target(range_header
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/range_header_fuzz.cpp"
  LIBS kestrin_range_server)
