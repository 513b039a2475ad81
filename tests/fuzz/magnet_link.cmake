kestrin_fuzz_target(magnet_link
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/magnet_link_fuzz.cpp"
  LIBS kestrin_core Qt6::Core)
