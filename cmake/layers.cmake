# kbx_add_library(<target> [LAYER] SOURCES <file>... [USES <target>...])
#
# One folder's static library. The headers it offers to those who link it lie
# in the folder's include/ (as include/kbx/<name>.h); every other header of the
# folder is private to it. USES names what the folder calls, PRIVATE: a
# library sees the headers of what it names and of nothing else, so an
# include of a higher layer's header fails to compile.
#
# LAYER: the folder is a layer of the host library. Layers are added bottom
# to top; host/ links them into libkbxhost and checks that calls only go down.
#
# <target>_private gives the folder's own tests its private headers too.
function(kbx_add_library target)
  cmake_parse_arguments(L "LAYER" "" "SOURCES;USES" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  target_link_libraries(${target} PUBLIC kbx_headers PRIVATE ${L_USES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  add_library(${target}_private INTERFACE)
  target_include_directories(${target}_private INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target}_private INTERFACE ${target} ${L_USES})
  if(L_LAYER)
    set_property(GLOBAL APPEND PROPERTY KBX_LAYERS ${target})
  endif()
endfunction()
