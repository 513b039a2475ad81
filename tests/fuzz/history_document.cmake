kestrin_fuzz_target(history_document
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/history_document_fuzz.cpp"
  LIBS kestrin_core Qt6::Core)
