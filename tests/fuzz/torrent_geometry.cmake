kestrin_fuzz_target(torrent_geometry
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/torrent_geometry_fuzz.cpp"
  LIBS kestrin_bridge)
