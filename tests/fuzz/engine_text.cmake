kestrin_fuzz_target(engine_text
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/engine_text_fuzz.cpp"
  LIBS kestrin_bridge)
