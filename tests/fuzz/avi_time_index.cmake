kestrin_fuzz_target(avi_time_index
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/avi_time_index_fuzz.cpp"
  LIBS kestrin_containers)
