kestrin_fuzz_target(avi_index_check
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/avi_index_check_fuzz.cpp"
  LIBS kestrin_containers)
