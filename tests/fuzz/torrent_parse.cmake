kestrin_fuzz_target(torrent_parse
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/torrent_parse_fuzz.cpp"
  LIBS kestrin_core Qt6::Core)
