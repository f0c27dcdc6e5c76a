# Communication bring-up: part of the host library.
target_sources(kbxhost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bringup.cpp)
