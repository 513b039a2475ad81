kestrin_fuzz_target(mp4_time_index
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/mp4_time_index_fuzz.cpp"
  LIBS kestrin_containers)
