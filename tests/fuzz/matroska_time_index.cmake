kestrin_fuzz_target(matroska_time_index
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/matroska_time_index_fuzz.cpp"
  LIBS kestrin_containers)
