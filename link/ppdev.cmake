# The machine's printer ports through Linux ppdev.
target_sources(kbxhost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ppdev_port.cpp)
