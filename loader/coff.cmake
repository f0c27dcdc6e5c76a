# COFF reader and writer.
target_sources(kbxhost PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/coff_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/coff_writer.cpp
)
