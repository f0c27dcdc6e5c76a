# Benchmarks of the window program: one redraw, and one timer tick on the
# simulated board.
if(TARGET tramik_lib)
  find_package(benchmark REQUIRED)
  add_executable(tramik_bench ${CMAKE_CURRENT_LIST_DIR}/scope_bench.cpp)
  target_include_directories(tramik_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tramik_bench PRIVATE tramik_lib kbxboard kbximages benchmark::benchmark)
endif()
