# The target scope program the simulated board runs, with its analog front end.
target_sources(kbxboard PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/scope_program.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/analog_front_end.cpp
)
