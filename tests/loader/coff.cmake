# Tests of the COFF reader and writer.
kbx_add_gtest(kbx_coff_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/coff_reader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/coff_writer_test.cpp
  LIBS kbxtestsupport kbxboard)
