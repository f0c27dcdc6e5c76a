kbx_add_gtest(ppdev_port_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ppdev_port_test.cpp)
