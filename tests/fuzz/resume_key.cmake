kestrin_fuzz_target(resume_key
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/resume_key_fuzz.cpp"
  LIBS kestrin_core Qt6::Core)
